<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>kivRtcUtil</name>
    <message>
        <source>&amp;About kivRtcUtil...</source>
        <translation>&amp;Info über kivRtcUtil...</translation>
    </message>
    <message>
        <source>KIV Time Sync Tool V1.01-01</source>
        <translation>KIV Zeitabgleich V1.01-01</translation>
    </message>
    <message>
        <source>Please connect Device!!!</source>
        <translation>Bitte ein Gerät anschließen!</translation>
    </message>
    <message>
        <source>No KIV Device Found</source>
        <translation>Kein KIV-Gerät gefunden</translation>
    </message>
    <message>
        <source>No KVI Device Selected !!!</source>
        <translation>Kein KIV-Gerät ausgewählt!</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Port Select</source>
        <translation>Port wählen</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Dev ID</source>
        <translation>Geräte-ID</translation>
    </message>
    <message>
        <source>Dev Name</source>
        <translation>Gerätename</translation>
    </message>
    <message>
        <source>KIV Devices</source>
        <translation>KIV-Geräte</translation>
    </message>
    <message>
        <source>Time Sync OK</source>
        <translation>Zeit abgeglichen</translation>
    </message>
    <message>
        <source>Time Sync Error!!!</source>
        <translation>Fehler beim Zeitabgleich!</translation>
    </message>
    <message>
        <source>Reset RTC OK</source>
        <translation>RTC zurückgesetzt</translation>
    </message>
    <message>
        <source>Reset RTC Error!!!</source>
        <translation>Fehler beim Zurücksetzen der RTC!</translation>
    </message>
    <message>
        <source>RTC Timer Error!!!</source>
        <translation>RTC-Uhrfehler!</translation>
    </message>
    <message>
        <source>Write to USB Timeout</source>
        <translation>Zeitüberschreitung beim Schreiben auf USB</translation>
    </message>
    <message>
        <source>The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.</source>
        <translation>Die Einstellung ClockSetPassword wird abgelehnt: Sie muss ASCII-Text von höchstens 20 Zeichen sein.</translation>
    </message>
    <message>
        <source>Sync Time and Reset RTC are disabled for this run.</source>
        <translation>„Zeit abgleichen“ und „RTC zurücksetzen“ sind für diesen Lauf gesperrt.</translation>
    </message>
    <message>
        <source>Keeps the real-time clock of KIV machines in step with the PC's clock.
Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);
the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.
Qt's own options (-platform, -style, -display, ...) are taken as well.</source>
        <translation>Hält die Echtzeituhr von KIV-Geräten im Gleichschritt mit der Uhr des PCs.
Geräte werden unter KIV_RTC_SYSROOT gesucht, wenn es gesetzt ist (simulierte Geräte);
das Passwort zum Stellen der Uhr kommt aus KIV_CLOCK_SET_PASSWORD oder der Einstellungsdatei.
Qts eigene Optionen (-platform, -style, -display, ...) werden ebenfalls angenommen.</translation>
    </message>
    <message numerus="yes">
        <source>%1 - the first %2 of %n machines</source>
        <translation>
            <numerusform>%1 - die ersten %2 von %n Gerät</numerusform>
            <numerusform>%1 - die ersten %2 von %n Geräten</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutBox</name>
    <message>
        <source>About kivRtcUtil</source>
        <translation>Info über kivRtcUtil</translation>
    </message>
    <message>
        <source>kivRtcUtil Version 1.0</source>
        <translation>kivRtcUtil Version 1.0</translation>
    </message>
    <message>
        <source>Time sync for KIV machines</source>
        <translation>Zeitabgleich für KIV-Geräte</translation>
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
        <translation>KIV RTC-Abgleich</translation>
    </message>
    <message>
        <source>Sync Time</source>
        <translation>Zeit abgleichen</translation>
    </message>
    <message>
        <source>Reset RTC</source>
        <translation>RTC zurücksetzen</translation>
    </message>
    <message>
        <source>PC Time :</source>
        <translation>PC-Zeit:</translation>
    </message>
    <message>
        <source>FW Time :</source>
        <translation>Gerätezeit:</translation>
    </message>
    <message>
        <source>Diff Time :</source>
        <translation>Differenz:</translation>
    </message>
    <message>
        <source> Timer </source>
        <translation> Uhrzeit </translation>
    </message>
</context>
<context>
    <name>PortSelectDialog</name>
    <message>
        <source>Port Select</source>
        <translation>Port wählen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Auswählen</translation>
    </message>
</context>
</TS>
