<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>kivRtcUtil</name>
    <message>
        <source>&amp;About kivRtcUtil...</source>
        <translation>关于 kivRtcUtil(&amp;A)...</translation>
    </message>
    <message>
        <source>KIV Time Sync Tool V1.01-01</source>
        <translation>KIV 时间同步工具 V1.01-01</translation>
    </message>
    <message>
        <source>Please connect Device!!!</source>
        <translation>请连接设备！</translation>
    </message>
    <message>
        <source>No KIV Device Found</source>
        <translation>未找到 KIV 设备</translation>
    </message>
    <message>
        <source>No KVI Device Selected !!!</source>
        <translation>未选择 KIV 设备！</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Port Select</source>
        <translation>选择端口</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>Dev ID</source>
        <translation>设备 ID</translation>
    </message>
    <message>
        <source>Dev Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>KIV Devices</source>
        <translation>KIV 设备</translation>
    </message>
    <message>
        <source>Time Sync OK</source>
        <translation>时间同步成功</translation>
    </message>
    <message>
        <source>Time Sync Error!!!</source>
        <translation>时间同步失败！</translation>
    </message>
    <message>
        <source>Reset RTC OK</source>
        <translation>RTC 重置成功</translation>
    </message>
    <message>
        <source>Reset RTC Error!!!</source>
        <translation>RTC 重置失败！</translation>
    </message>
    <message>
        <source>RTC Timer Error!!!</source>
        <translation>RTC 计时器错误！</translation>
    </message>
    <message>
        <source>Write to USB Timeout</source>
        <translation>写入 USB 超时</translation>
    </message>
    <message>
        <source>The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.</source>
        <translation>设置 ClockSetPassword 被拒绝：它必须是不超过 20 个字符的 ASCII 文本。</translation>
    </message>
    <message>
        <source>Sync Time and Reset RTC are disabled for this run.</source>
        <translation>本次运行中“同步时间”和“重置 RTC”已停用。</translation>
    </message>
    <message>
        <source>Keeps the real-time clock of KIV machines in step with the PC's clock.
Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);
the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.
Qt's own options (-platform, -style, -display, ...) are taken as well.</source>
        <translation>使 KIV 设备的实时时钟与 PC 的时钟保持同步。
设置了 KIV_RTC_SYSROOT 时，在其下查找设备（模拟设备）；
设置时钟所用的密码来自 KIV_CLOCK_SET_PASSWORD 或设置文件。
也接受 Qt 自身的选项（-platform、-style、-display 等）。</translation>
    </message>
    <message numerus="yes">
        <source>%1 - the first %2 of %n machines</source>
        <translation>
            <numerusform>%1 - %n 台设备中的前 %2 台</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutBox</name>
    <message>
        <source>About kivRtcUtil</source>
        <translation>关于 kivRtcUtil</translation>
    </message>
    <message>
        <source>kivRtcUtil Version 1.0</source>
        <translation>kivRtcUtil 版本 1.0</translation>
    </message>
    <message>
        <source>Time sync for KIV machines</source>
        <translation>KIV 设备时间同步</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>KIV Sync RTC Tool</source>
        <translation>KIV RTC 同步工具</translation>
    </message>
    <message>
        <source>Sync Time</source>
        <translation>同步时间</translation>
    </message>
    <message>
        <source>Reset RTC</source>
        <translation>重置 RTC</translation>
    </message>
    <message>
        <source>PC Time :</source>
        <translation>PC 时间：</translation>
    </message>
    <message>
        <source>FW Time :</source>
        <translation>设备时间：</translation>
    </message>
    <message>
        <source>Diff Time :</source>
        <translation>时间差：</translation>
    </message>
    <message>
        <source> Timer </source>
        <translation> 计时器 </translation>
    </message>
</context>
<context>
    <name>PortSelectDialog</name>
    <message>
        <source>Port Select</source>
        <translation>选择端口</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
</context>
</TS>
