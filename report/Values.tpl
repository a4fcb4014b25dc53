# The measured values of the checked channels: a chart "DBGraph" and, channel after
# channel, a table of time and value. This template shows the whole template format.
#
# A template is UTF-8 text. Lines starting with # or ; are comments. "[name]" starts a
# section, "key = value" lines fill it. A template carries no SQL, script, database
# path, user or password: the program reads the data itself and offers these data sets:
#   frxDS          the values of the checked channels in the period (its end included,
#                  with the whole of its last second), channel after channel, each by
#                  time: DOM_NAME, DOM_DSCR, DEV_NAME, DEV_SHORTNAME, DEV_DSCR, CH_NAME
#                  (the channel as the report window lists it: "1 - Temperature"),
#                  T (time), V (value, every digit it holds), CHANNEL_IDX, UNIT (the
#                  channel's unit)
#   frxPriborInfo  one row of device facts: DOM_NAME, DOM_DSCR, DEV_NAME (type),
#                  DEV_SHORTNAME, DEV_DSCR, FACTORY_NUMB, RS_ADDRESS, COM_DOMAIN,
#                  LAST_ACTIVE, DEVICE_IDX, DOMAIN_IDX
#   ErrorLog       the error intervals of the checked channels that fall in the period,
#                  wholly or in part (still open ones too), by start: ERR_START,
#                  ERR_END, ERR_CODE, DSCR (the code's text), DOM_NAME, DOM_DSCR,
#                  DEV_NAME, DEV_SHORTNAME, DEV_DSCR, FACTORY_NUMB, DEV_CHANNEL, CH_NAME,
#                  RS_ADDRESS, COM_DOMAIN, LAST_ACTIVE, DEVICE_IDX
# Texts hold {NAME}: a field of the section's data set or a variable:
#   _DID (device id), _StartReportTime, _EndReportTime, _DomainName,
#   _DomainDescription, _DeviceName, _DeviceType, _DeviceDescription,
#   _Chart_LeftAxis_Auto (1 without the device's chart settings, else 0), _Start and
#   _End (the value axis of the device's chart settings; only when they exist), and in
#   [header] and [footer] PAGE and PAGES.
# {NAME:2} shows a number with 2 decimals, {NAME:date} and {NAME:time} one half of a
# timestamp, {NAME|text} gives the text when the value is empty. {{ and }} are braces.
# {@Key|text} is the text of Key in the chosen language (section [ReportTemplate] of the
# language files), or the text after "|" when the language has none: the texts of this
# template follow the language of the program. A template may just as well say its own
# words, which stay as they are written.

# The whole report: title and description (shown in the report window), paper (A3, A4,
# A5, Letter; portrait or landscape), margins in mm and the font size in points.
# "required = <data set>" makes no report when that data set has no rows.
[report]
title = {@ValuesTitle|Значения измерений}
description = {@ValuesDescription|Значения выбранных каналов прибора за отчетный период: график и, по каждому каналу, таблица времени и значения с единицей измерения. Шкала значений графика берется из настроек графика прибора, без них - автоматическая.}
page = A4 portrait
margins = 10
font size = 9

# Header and footer of every page: left, center and right texts, "font size".
[header]
left = {_DomainName}: {_DeviceName}
right = {_StartReportTime} - {_EndReportTime}

[footer]
right = {@Page|Страница} {PAGE} {@PageOf|из} {PAGES}

# The bands follow in their order. [text]: "text" lines (long ones wrap), "data" (the
# fields of the data set's first row), align (left, center, right), size, bold, italic,
# space (mm below).
[text]
text = {@ValuesHeading|ЗНАЧЕНИЯ ИЗМЕРЕНИЙ}
align = center
size = 14
bold = yes
space = 3

# [fields]: label | value lines in two columns; "label width" in mm.
[fields]
data = frxPriborInfo
label width = 40
line = {@Device|Прибор:} | {DEV_SHORTNAME}
line = {@DeviceType|Тип прибора:} | {DEV_NAME}
line = {@DeviceDescription|Описание прибора:} | {DEV_DSCR}
line = {@Domain|Домен:} | {DOM_NAME}
line = {@DomainDescription|Описание домена:} | {DOM_DSCR}
line = {@Period|Отчетный период:} | {@From|с} {_StartReportTime} {@To|по} {_EndReportTime}
space = 3

# [chart]: the values of frxDS. The chart named DBGraph takes one series per checked
# channel: with "series = auto", or with at least as many series of its own as there
# are channels, each series is named after its channel; with fewer, the series keep the
# names given here ("series = name" lines). "height" in mm; "left auto", "left min" and
# "left max" set the value axis (automatic when left auto is 1 or the range is empty).
[chart]
name = DBGraph
height = 95
series = auto
left auto = {_Chart_LeftAxis_Auto}
left min = {_Start}
left max = {_End}
space = 4

# [table]: the rows of a data set. "column = caption | value | width mm | alignment"
# (a column without width shares what is left); "group" starts a group row whenever the
# field changes ("group text" is its text; the CSV export heads the group's column with
# the group text's leading words); "empty" is shown when there are no rows;
# "across = yes" lets the rows go on in runs side by side, as many as the page's width
# holds (every column needs its width).
[table]
data = frxDS
across = yes
group = CHANNEL_IDX
group text = {@Channel|Канал}: {CH_NAME}
size = 8
column = {@Time|Время} | {T} | 34
column = {@Value|Значение} | {V} | 36 | right
column = {@Unit|Ед. изм.} | {UNIT} | 18
empty = {@NoValues|Нет значений за отчетный период}
