<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko" sourcelanguage="en">
<context>
    <name>kivRtcUtil</name>
    <message>
        <source>&amp;About kivRtcUtil...</source>
        <translation>kivRtcUtil 정보(&amp;A)...</translation>
    </message>
    <message>
        <source>KIV Time Sync Tool V1.01-01</source>
        <translation>KIV 시간 동기화 도구 V1.01-01</translation>
    </message>
    <message>
        <source>Please connect Device!!!</source>
        <translation>장치를 연결하십시오.</translation>
    </message>
    <message>
        <source>No KIV Device Found</source>
        <translation>KIV 장치를 찾을 수 없습니다</translation>
    </message>
    <message>
        <source>No KVI Device Selected !!!</source>
        <translation>선택한 KIV 장치가 없습니다.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>경고</translation>
    </message>
    <message>
        <source>Port Select</source>
        <translation>포트 선택</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>포트</translation>
    </message>
    <message>
        <source>Dev ID</source>
        <translation>장치 ID</translation>
    </message>
    <message>
        <source>Dev Name</source>
        <translation>장치 이름</translation>
    </message>
    <message>
        <source>KIV Devices</source>
        <translation>KIV 장치</translation>
    </message>
    <message>
        <source>Time Sync OK</source>
        <translation>시간을 동기화했습니다</translation>
    </message>
    <message>
        <source>Time Sync Error!!!</source>
        <translation>시간 동기화 오류!</translation>
    </message>
    <message>
        <source>Reset RTC OK</source>
        <translation>RTC를 재설정했습니다</translation>
    </message>
    <message>
        <source>Reset RTC Error!!!</source>
        <translation>RTC 재설정 오류!</translation>
    </message>
    <message>
        <source>RTC Timer Error!!!</source>
        <translation>RTC 타이머 오류!</translation>
    </message>
    <message>
        <source>Write to USB Timeout</source>
        <translation>USB 쓰기 시간 초과</translation>
    </message>
    <message>
        <source>The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.</source>
        <translation>ClockSetPassword 설정을 사용할 수 없습니다. 20자 이하의 ASCII 텍스트여야 합니다.</translation>
    </message>
    <message>
        <source>Sync Time and Reset RTC are disabled for this run.</source>
        <translation>이번 실행에서는 [시간 동기화]와 [RTC 재설정]을 사용할 수 없습니다.</translation>
    </message>
    <message>
        <source>Keeps the real-time clock of KIV machines in step with the PC's clock.
Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);
the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.
Qt's own options (-platform, -style, -display, ...) are taken as well.</source>
        <translation>KIV 장치의 실시간 시계를 PC 시계와 맞춰 유지합니다.
KIV_RTC_SYSROOT가 설정되어 있으면 그 아래에서 장치를 찾습니다(시뮬레이션 장치).
시계 설정 암호는 KIV_CLOCK_SET_PASSWORD 또는 설정 파일에서 가져옵니다.
Qt 자체 옵션(-platform, -style, -display, ...)도 사용할 수 있습니다.</translation>
    </message>
    <message numerus="yes">
        <source>%1 - the first %2 of %n machines</source>
        <translation>
            <numerusform>%1 - 장치 %n대 중 처음 %2대</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutBox</name>
    <message>
        <source>About kivRtcUtil</source>
        <translation>kivRtcUtil 정보</translation>
    </message>
    <message>
        <source>kivRtcUtil Version 1.0</source>
        <translation>kivRtcUtil 버전 1.0</translation>
    </message>
    <message>
        <source>Time sync for KIV machines</source>
        <translation>KIV 장치용 시간 동기화</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>KIV Sync RTC Tool</source>
        <translation>KIV RTC 동기화 도구</translation>
    </message>
    <message>
        <source>Sync Time</source>
        <translation>시간 동기화</translation>
    </message>
    <message>
        <source>Reset RTC</source>
        <translation>RTC 재설정</translation>
    </message>
    <message>
        <source>PC Time :</source>
        <translation>PC 시간:</translation>
    </message>
    <message>
        <source>FW Time :</source>
        <translation>기기 시간:</translation>
    </message>
    <message>
        <source>Diff Time :</source>
        <translation>시간 차:</translation>
    </message>
    <message>
        <source> Timer </source>
        <translation> 타이머 </translation>
    </message>
</context>
<context>
    <name>PortSelectDialog</name>
    <message>
        <source>Port Select</source>
        <translation>포트 선택</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>선택</translation>
    </message>
</context>
</TS>
