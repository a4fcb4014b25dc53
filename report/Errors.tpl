# The device's error report: the error intervals of the checked channels that began in
# the period (those still open included). Without any, no report is made.
[report]
title = Аварийные ситуации
description = Отчет об аварийных ситуациях прибора: интервалы ошибок выбранных каналов,
description = начавшиеся в отчетном периоде, с кодами и их описанием.
description = Если в периоде нет ни одного интервала, отчет не формируется.
page = A4 portrait
margins = 10
font size = 9
required = ErrorLog

[footer]
center = Страница {PAGE} из {PAGES}

[text]
text = ОТЧЕТ
align = center
size = 16
bold = yes
space = 0

[text]
text = АВАРИЙНЫЕ СИТУАЦИИ
align = center
size = 12
bold = yes
space = 5

[fields]
data = frxPriborInfo
label width = 45
line = Домен: | {DOM_NAME}
line = Описание домена: | {DOM_DSCR}
line = Последняя активность: | {LAST_ACTIVE|нет данных}
line = Порт: | {COM_DOMAIN}
line = Сетевой номер: | {RS_ADDRESS}
line = Прибор: | {DEV_SHORTNAME}
line = Тип прибора: | {DEV_NAME}
line = Описание прибора: | {DEV_DSCR}
line = Отчетный период: | с {_StartReportTime} по {_EndReportTime}
space = 5

[table]
data = ErrorLog
size = 8
column = Начало | {ERR_START} | 33
column = Конец | {ERR_END|не завершен} | 33
column = Канал | {DEV_CHANNEL}. {CH_NAME} | 28
column = Код | {ERR_CODE} | 12 | right
column = Описание | {DSCR}
