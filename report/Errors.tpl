# The device's error report: the error intervals of the checked channels that fall in the
# period, wholly or in part (those still open included), with their real start and end.
# Without any, no report is made. Its texts
# follow the language of the program ({@Key|text}: see the template "Values").
[report]
title = {@ErrorsTitle|Аварийные ситуации}
description = {@ErrorsDescription|Отчет об аварийных ситуациях прибора: интервалы ошибок выбранных каналов, целиком или частично попадающие в отчетный период, с их действительными началом и концом, кодами и их описанием. Если в периоде нет ни одного интервала, отчет не формируется.}
page = A4 portrait
margins = 10
font size = 9
required = ErrorLog

[footer]
center = {@Page|Страница} {PAGE} {@PageOf|из} {PAGES}

[text]
text = {@ErrorsHeading|ОТЧЕТ}
align = center
size = 16
bold = yes
space = 0

[text]
text = {@ErrorsSubheading|АВАРИЙНЫЕ СИТУАЦИИ}
align = center
size = 12
bold = yes
space = 5

[fields]
data = frxPriborInfo
label width = 45
line = {@Domain|Домен:} | {DOM_NAME}
line = {@DomainDescription|Описание домена:} | {DOM_DSCR}
line = {@LastActive|Последняя активность:} | {LAST_ACTIVE|{@NoData|нет данных}}
line = {@Port|Порт:} | {COM_DOMAIN}
line = {@NetworkNumber|Сетевой номер:} | {RS_ADDRESS}
line = {@Device|Прибор:} | {DEV_SHORTNAME}
line = {@DeviceType|Тип прибора:} | {DEV_NAME}
line = {@DeviceDescription|Описание прибора:} | {DEV_DSCR}
line = {@Period|Отчетный период:} | {@From|с} {_StartReportTime} {@To|по} {_EndReportTime}
space = 5

[table]
data = ErrorLog
size = 8
column = {@ErrorStart|Начало} | {ERR_START} | 33
column = {@ErrorEnd|Конец} | {ERR_END|{@NotEnded|не завершен}} | 33
column = {@Channel|Канал} | {DEV_CHANNEL} - {CH_NAME} | 28
column = {@ErrorCode|Код} | {ERR_CODE} | 12 | right
column = {@ErrorText|Описание} | {DSCR}
