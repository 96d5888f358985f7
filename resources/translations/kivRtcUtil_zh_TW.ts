<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en">
<context>
    <name>kivRtcUtil</name>
    <message>
        <source>&amp;About kivRtcUtil...</source>
        <translation>關於 kivRtcUtil(&amp;A)...</translation>
    </message>
    <message>
        <source>KIV Time Sync Tool V1.01-01</source>
        <translation>KIV 時間同步工具 V1.01-01</translation>
    </message>
    <message>
        <source>Please connect Device!!!</source>
        <translation>請連接裝置！</translation>
    </message>
    <message>
        <source>No KIV Device Found</source>
        <translation>找不到 KIV 裝置</translation>
    </message>
    <message>
        <source>No KVI Device Selected !!!</source>
        <translation>未選取 KIV 裝置！</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Port Select</source>
        <translation>選取連接埠</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>連接埠</translation>
    </message>
    <message>
        <source>Dev ID</source>
        <translation>裝置 ID</translation>
    </message>
    <message>
        <source>Dev Name</source>
        <translation>裝置名稱</translation>
    </message>
    <message>
        <source>KIV Devices</source>
        <translation>KIV 裝置</translation>
    </message>
    <message>
        <source>Time Sync OK</source>
        <translation>時間同步成功</translation>
    </message>
    <message>
        <source>Time Sync Error!!!</source>
        <translation>時間同步失敗！</translation>
    </message>
    <message>
        <source>Reset RTC OK</source>
        <translation>RTC 重設成功</translation>
    </message>
    <message>
        <source>Reset RTC Error!!!</source>
        <translation>RTC 重設失敗！</translation>
    </message>
    <message>
        <source>RTC Timer Error!!!</source>
        <translation>RTC 計時器錯誤！</translation>
    </message>
    <message>
        <source>Write to USB Timeout</source>
        <translation>寫入 USB 逾時</translation>
    </message>
    <message>
        <source>The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.</source>
        <translation>設定 ClockSetPassword 遭拒：必須是不超過 20 個字元的 ASCII 文字。</translation>
    </message>
    <message>
        <source>Sync Time and Reset RTC are disabled for this run.</source>
        <translation>本次執行中「同步時間」和「重設 RTC」已停用。</translation>
    </message>
    <message>
        <source>Keeps the real-time clock of KIV machines in step with the PC's clock.
Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);
the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.
Qt's own options (-platform, -style, -display, ...) are taken as well.</source>
        <translation>讓 KIV 裝置的即時時鐘與 PC 的時鐘保持同步。
設定了 KIV_RTC_SYSROOT 時，在其下尋找裝置（模擬裝置）；
設定時鐘所用的密碼來自 KIV_CLOCK_SET_PASSWORD 或設定檔。
也接受 Qt 本身的選項（-platform、-style、-display 等）。</translation>
    </message>
    <message numerus="yes">
        <source>%1 - the first %2 of %n machines</source>
        <translation>
            <numerusform>%1 - %n 台裝置中的前 %2 台</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutBox</name>
    <message>
        <source>About kivRtcUtil</source>
        <translation>關於 kivRtcUtil</translation>
    </message>
    <message>
        <source>kivRtcUtil Version 1.0</source>
        <translation>kivRtcUtil 版本 1.0</translation>
    </message>
    <message>
        <source>Time sync for KIV machines</source>
        <translation>KIV 裝置時間同步</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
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
        <translation>同步時間</translation>
    </message>
    <message>
        <source>Reset RTC</source>
        <translation>重設 RTC</translation>
    </message>
    <message>
        <source>PC Time :</source>
        <translation>PC 時間：</translation>
    </message>
    <message>
        <source>FW Time :</source>
        <translation>裝置時間：</translation>
    </message>
    <message>
        <source>Diff Time :</source>
        <translation>時間差：</translation>
    </message>
    <message>
        <source> Timer </source>
        <translation> 計時器 </translation>
    </message>
</context>
<context>
    <name>PortSelectDialog</name>
    <message>
        <source>Port Select</source>
        <translation>選取連接埠</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>選取</translation>
    </message>
</context>
</TS>
