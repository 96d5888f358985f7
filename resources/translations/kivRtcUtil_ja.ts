<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja" sourcelanguage="en">
<context>
    <name>kivRtcUtil</name>
    <message>
        <source>&amp;About kivRtcUtil...</source>
        <translation>kivRtcUtil のバージョン情報(&amp;A)...</translation>
    </message>
    <message>
        <source>KIV Time Sync Tool V1.01-01</source>
        <translation>KIV 時刻同期ツール V1.01-01</translation>
    </message>
    <message>
        <source>Please connect Device!!!</source>
        <translation>デバイスを接続してください。</translation>
    </message>
    <message>
        <source>No KIV Device Found</source>
        <translation>KIV デバイスが見つかりません</translation>
    </message>
    <message>
        <source>No KVI Device Selected !!!</source>
        <translation>KIV デバイスが選択されていません。</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Port Select</source>
        <translation>ポートの選択</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>ポート</translation>
    </message>
    <message>
        <source>Dev ID</source>
        <translation>デバイス ID</translation>
    </message>
    <message>
        <source>Dev Name</source>
        <translation>デバイス名</translation>
    </message>
    <message>
        <source>KIV Devices</source>
        <translation>KIV デバイス</translation>
    </message>
    <message>
        <source>Time Sync OK</source>
        <translation>時刻を同期しました</translation>
    </message>
    <message>
        <source>Time Sync Error!!!</source>
        <translation>時刻の同期に失敗しました。</translation>
    </message>
    <message>
        <source>Reset RTC OK</source>
        <translation>RTC をリセットしました</translation>
    </message>
    <message>
        <source>Reset RTC Error!!!</source>
        <translation>RTC のリセットに失敗しました。</translation>
    </message>
    <message>
        <source>RTC Timer Error!!!</source>
        <translation>RTC タイマー エラー</translation>
    </message>
    <message>
        <source>Write to USB Timeout</source>
        <translation>USB への書き込みがタイムアウトしました</translation>
    </message>
    <message>
        <source>The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.</source>
        <translation>設定 ClockSetPassword は使用できません。20 文字以内の ASCII テキストにしてください。</translation>
    </message>
    <message>
        <source>Sync Time and Reset RTC are disabled for this run.</source>
        <translation>この実行では「時刻を同期」と「RTC リセット」は使用できません。</translation>
    </message>
    <message>
        <source>Keeps the real-time clock of KIV machines in step with the PC's clock.
Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);
the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.
Qt's own options (-platform, -style, -display, ...) are taken as well.</source>
        <translation>KIV デバイスのリアルタイムクロックを PC の時計に合わせ続けます。
KIV_RTC_SYSROOT が設定されていれば、その下でデバイスを探します (シミュレートされたデバイス)。
時計設定のパスワードは KIV_CLOCK_SET_PASSWORD または設定ファイルから読み込みます。
Qt 自身のオプション (-platform、-style、-display など) も使用できます。</translation>
    </message>
    <message numerus="yes">
        <source>%1 - the first %2 of %n machines</source>
        <translation>
            <numerusform>%1 - %n 台のうち最初の %2 台</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutBox</name>
    <message>
        <source>About kivRtcUtil</source>
        <translation>kivRtcUtil のバージョン情報</translation>
    </message>
    <message>
        <source>kivRtcUtil Version 1.0</source>
        <translation>kivRtcUtil バージョン 1.0</translation>
    </message>
    <message>
        <source>Time sync for KIV machines</source>
        <translation>KIV デバイスの時刻同期</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>KIV Sync RTC Tool</source>
        <translation>KIV RTC 同期ツール</translation>
    </message>
    <message>
        <source>Sync Time</source>
        <translation>時刻を同期</translation>
    </message>
    <message>
        <source>Reset RTC</source>
        <translation>RTC リセット</translation>
    </message>
    <message>
        <source>PC Time :</source>
        <translation>PC 時刻：</translation>
    </message>
    <message>
        <source>FW Time :</source>
        <translation>機器時刻：</translation>
    </message>
    <message>
        <source>Diff Time :</source>
        <translation>時刻差：</translation>
    </message>
    <message>
        <source> Timer </source>
        <translation> タイマー </translation>
    </message>
</context>
<context>
    <name>PortSelectDialog</name>
    <message>
        <source>Port Select</source>
        <translation>ポートの選択</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>選択</translation>
    </message>
</context>
</TS>
