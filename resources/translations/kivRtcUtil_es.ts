<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>kivRtcUtil</name>
    <message>
        <source>&amp;About kivRtcUtil...</source>
        <translation>&amp;Acerca de kivRtcUtil...</translation>
    </message>
    <message>
        <source>KIV Time Sync Tool V1.01-01</source>
        <translation>Sincronización horaria KIV V1.01-01</translation>
    </message>
    <message>
        <source>Please connect Device!!!</source>
        <translation>¡Conecte un dispositivo!</translation>
    </message>
    <message>
        <source>No KIV Device Found</source>
        <translation>No se encontró ningún dispositivo KIV</translation>
    </message>
    <message>
        <source>No KVI Device Selected !!!</source>
        <translation>¡No se seleccionó ningún dispositivo KIV!</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Advertencia</translation>
    </message>
    <message>
        <source>Port Select</source>
        <translation>Seleccionar puerto</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Puerto</translation>
    </message>
    <message>
        <source>Dev ID</source>
        <translation>ID del disp.</translation>
    </message>
    <message>
        <source>Dev Name</source>
        <translation>Nombre del disp.</translation>
    </message>
    <message>
        <source>KIV Devices</source>
        <translation>Dispositivos KIV</translation>
    </message>
    <message>
        <source>Time Sync OK</source>
        <translation>Hora sincronizada</translation>
    </message>
    <message>
        <source>Time Sync Error!!!</source>
        <translation>¡Error al sincronizar la hora!</translation>
    </message>
    <message>
        <source>Reset RTC OK</source>
        <translation>RTC restablecido</translation>
    </message>
    <message>
        <source>Reset RTC Error!!!</source>
        <translation>¡Error al restablecer el RTC!</translation>
    </message>
    <message>
        <source>RTC Timer Error!!!</source>
        <translation>¡Error del reloj RTC!</translation>
    </message>
    <message>
        <source>Write to USB Timeout</source>
        <translation>Tiempo de espera agotado al escribir en USB</translation>
    </message>
    <message>
        <source>The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.</source>
        <translation>Se rechaza el ajuste ClockSetPassword: debe ser texto ASCII de 20 caracteres como máximo.</translation>
    </message>
    <message>
        <source>Sync Time and Reset RTC are disabled for this run.</source>
        <translation>«Sincronizar» y «Restablecer RTC» están desactivados durante esta ejecución.</translation>
    </message>
    <message>
        <source>Keeps the real-time clock of KIV machines in step with the PC's clock.
Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);
the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.
Qt's own options (-platform, -style, -display, ...) are taken as well.</source>
        <translation>Mantiene el reloj de tiempo real de los dispositivos KIV al paso del reloj del PC.
Los dispositivos se buscan en KIV_RTC_SYSROOT cuando está definida (dispositivos simulados);
la contraseña para ajustar el reloj viene de KIV_CLOCK_SET_PASSWORD o del archivo de ajustes.
También se aceptan las opciones propias de Qt (-platform, -style, -display, ...).</translation>
    </message>
    <message numerus="yes">
        <source>%1 - the first %2 of %n machines</source>
        <translation>
            <numerusform>%1 - los primeros %2 de %n dispositivo</numerusform>
            <numerusform>%1 - los primeros %2 de %n dispositivos</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutBox</name>
    <message>
        <source>About kivRtcUtil</source>
        <translation>Acerca de kivRtcUtil</translation>
    </message>
    <message>
        <source>kivRtcUtil Version 1.0</source>
        <translation>kivRtcUtil versión 1.0</translation>
    </message>
    <message>
        <source>Time sync for KIV machines</source>
        <translation>Sincronización horaria de dispositivos KIV</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>KIV Sync RTC Tool</source>
        <translation>Sincronización RTC KIV</translation>
    </message>
    <message>
        <source>Sync Time</source>
        <translation>Sincronizar</translation>
    </message>
    <message>
        <source>Reset RTC</source>
        <translation>Restablecer RTC</translation>
    </message>
    <message>
        <source>PC Time :</source>
        <translation>Hora del PC:</translation>
    </message>
    <message>
        <source>FW Time :</source>
        <translation>Hora del equipo:</translation>
    </message>
    <message>
        <source>Diff Time :</source>
        <translation>Diferencia:</translation>
    </message>
    <message>
        <source> Timer </source>
        <translation> Reloj </translation>
    </message>
</context>
<context>
    <name>PortSelectDialog</name>
    <message>
        <source>Port Select</source>
        <translation>Seleccionar puerto</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Seleccionar</translation>
    </message>
</context>
</TS>
