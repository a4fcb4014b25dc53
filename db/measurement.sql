-- The measurement database: domains, devices, channels, units, measured values,
-- error intervals and the error-code table. Run by zarvi-dbtool and the tests on a
-- new, empty database (default character set UTF8).

CREATE GENERATOR GEN_DOMAINS_ID;
CREATE GENERATOR GEN_DEVICE_ID;
CREATE GENERATOR GEN_CHANNELS_ID;
CREATE GENERATOR GEN_MEASURE_UNIT_ID;
CREATE GENERATOR GEN_ERRORS_LOG_ID;

CREATE TABLE DOMAINS (
    DOMAIN_IDX   INTEGER NOT NULL,
    NAME         VARCHAR(100),
    DESCRIPTION  VARCHAR(255),
    TREE_ORDER   INTEGER,
    CONSTRAINT PK_DOMAINS PRIMARY KEY (DOMAIN_IDX)
);

CREATE TABLE DEVICE (
    DEVICE_IDX      INTEGER NOT NULL,
    DOMAIN_ID       INTEGER,
    NAME            VARCHAR(100),
    NAME_SHORT      CHAR(50),
    DESCRIPTION     VARCHAR(255),
    FACTORY_NUMB    CHAR(20),
    FACTORY_ID      INTEGER,
    RS_ADDRESS      INTEGER,
    COM_DOMAIN      VARCHAR(20),
    PERIOD_REQUEST  INTEGER,
    LAST_SESSION    INTEGER,
    NUMB_CHANNEL    INTEGER,
    LAST_ACTIVE     TIMESTAMP,
    TREE_ORDER      INTEGER,
    CONSTRAINT PK_DEVICE PRIMARY KEY (DEVICE_IDX)
);
CREATE INDEX IDX_DEVICE_DOMAIN ON DEVICE (DOMAIN_ID);

CREATE TABLE MEASURE_UNIT (
    MEASURE_UNIT_IDX   INTEGER NOT NULL,
    MEASURE_UNIT       VARCHAR(30),
    MEASURE_UNIT_DSCR  VARCHAR(60),
    CONSTRAINT PK_MEASURE_UNIT PRIMARY KEY (MEASURE_UNIT_IDX)
);

CREATE TABLE CHANNELS (
    CHANNEL_IDX        INTEGER NOT NULL,
    DEVICE_ID          INTEGER,
    DEV_CHANNEL        INTEGER,
    NAME               VARCHAR(100),
    NAME_SHORT         VARCHAR(50),
    DESCRIPTION        VARCHAR(255),
    FACTORY_NUMB       CHAR(20),
    QUERY_PERIOD       INTEGER,
    DIGITIZATION       INTEGER,
    ACCURACY           DOUBLE PRECISION,
    WORKING_RANGE_HI   DOUBLE PRECISION,
    WORKING_RANGE_LO   DOUBLE PRECISION,
    MEASURE_TYPE       VARCHAR(60),
    MEASURE_UNIT_ID    INTEGER,
    MEASURE_UNIT       VARCHAR(30),
    MEASURE_UNIT_DSCR  VARCHAR(60),
    TREE_ORDER         INTEGER,
    CONSTRAINT PK_CHANNELS PRIMARY KEY (CHANNEL_IDX)
);
CREATE INDEX IDX_CHANNELS_DEVICE ON CHANNELS (DEVICE_ID, DEV_CHANNEL);

CREATE TABLE LOG (
    CHANNEL_ID  INTEGER NOT NULL,
    LOG_VALUE   DOUBLE PRECISION,
    LOG_TIME    TIMESTAMP NOT NULL
);
CREATE INDEX IDX_LOG_CHANNEL_TIME ON LOG (CHANNEL_ID, LOG_TIME);
CREATE INDEX IDX_LOG_TIME ON LOG (LOG_TIME);

CREATE TABLE ERRORS_LOG (
    ERRS_IDX     INTEGER NOT NULL,
    CHANNEL_ID   INTEGER NOT NULL,
    ERR_START    TIMESTAMP,
    ERR_END      TIMESTAMP,
    ERR_CODE_ID  INTEGER,
    VAL_SET      DOUBLE PRECISION,
    CONSTRAINT PK_ERRORS_LOG PRIMARY KEY (ERRS_IDX)
);
CREATE INDEX IDX_ERRORS_LOG_CHANNEL ON ERRORS_LOG (CHANNEL_ID, ERR_END);
CREATE INDEX IDX_ERRORS_LOG_END ON ERRORS_LOG (ERR_END);

CREATE TABLE ERR_CODES (
    ERR_CODE           INTEGER NOT NULL,
    DESCRIPTION        VARCHAR(120),
    DESCRIPTION_SHORT  CHAR(20),
    DESCRIPTION_RU     VARCHAR(120),
    DESCRIPTION_UA     VARCHAR(120),
    DESCRIPTION_EN     VARCHAR(120),
    CONSTRAINT PK_ERR_CODES PRIMARY KEY (ERR_CODE)
);

SET TERM ^ ;

-- Keys come from the generators when the insert gives none.
CREATE TRIGGER DOMAINS_BI FOR DOMAINS ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
    IF (NEW.DOMAIN_IDX IS NULL) THEN NEW.DOMAIN_IDX = GEN_ID(GEN_DOMAINS_ID, 1);
END^

CREATE TRIGGER DEVICE_BI FOR DEVICE ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
    IF (NEW.DEVICE_IDX IS NULL) THEN NEW.DEVICE_IDX = GEN_ID(GEN_DEVICE_ID, 1);
END^

CREATE TRIGGER CHANNELS_BI FOR CHANNELS ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
    IF (NEW.CHANNEL_IDX IS NULL) THEN NEW.CHANNEL_IDX = GEN_ID(GEN_CHANNELS_ID, 1);
END^

CREATE TRIGGER MEASURE_UNIT_BI FOR MEASURE_UNIT ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
    IF (NEW.MEASURE_UNIT_IDX IS NULL) THEN NEW.MEASURE_UNIT_IDX = GEN_ID(GEN_MEASURE_UNIT_ID, 1);
END^

CREATE TRIGGER ERRORS_LOG_BI FOR ERRORS_LOG ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
    IF (NEW.ERRS_IDX IS NULL) THEN NEW.ERRS_IDX = GEN_ID(GEN_ERRORS_LOG_ID, 1);
END^

-- Dependent rows go with their domain, device or channel. Devices of the root domain
-- (DOMAIN_ID 0, which has no row) are allowed, so these are triggers, not foreign keys.
CREATE TRIGGER DOMAINS_AD FOR DOMAINS ACTIVE AFTER DELETE POSITION 0 AS
BEGIN
    DELETE FROM DEVICE WHERE DOMAIN_ID = OLD.DOMAIN_IDX;
END^

CREATE TRIGGER DEVICE_AD FOR DEVICE ACTIVE AFTER DELETE POSITION 0 AS
BEGIN
    DELETE FROM CHANNELS WHERE DEVICE_ID = OLD.DEVICE_IDX;
END^

CREATE TRIGGER CHANNELS_AD FOR CHANNELS ACTIVE AFTER DELETE POSITION 0 AS
BEGIN
    DELETE FROM LOG WHERE CHANNEL_ID = OLD.CHANNEL_IDX;
    DELETE FROM ERRORS_LOG WHERE CHANNEL_ID = OLD.CHANNEL_IDX;
END^

SET TERM ; ^

-- Codes a device reports in place of a value (0x7FF0 .. 0x7FFA).
INSERT INTO ERR_CODES VALUES (32752, 'Measurement not ready', 'Not ready', 'Измерение не готово', 'Вимірювання не готове', 'Measurement not ready');
INSERT INTO ERR_CODES VALUES (32753, 'Sensor circuit open', 'Sensor break', 'Обрыв цепи датчика', 'Обрив кола датчика', 'Sensor circuit open');
INSERT INTO ERR_CODES VALUES (32754, 'Sensor short circuit', 'Short circuit', 'Короткое замыкание датчика', 'Коротке замикання датчика', 'Sensor short circuit');
INSERT INTO ERR_CODES VALUES (32755, 'Below the measuring range', 'Below range', 'Ниже диапазона измерения', 'Нижче діапазону вимірювання', 'Below the measuring range');
INSERT INTO ERR_CODES VALUES (32756, 'Above the measuring range', 'Above range', 'Выше диапазона измерения', 'Вище діапазону вимірювання', 'Above the measuring range');
INSERT INTO ERR_CODES VALUES (32757, 'Analog-to-digital converter failure', 'ADC failure', 'Отказ аналого-цифрового преобразователя', 'Відмова аналого-цифрового перетворювача', 'Analog-to-digital converter failure');
INSERT INTO ERR_CODES VALUES (32758, 'Calibration data damaged', 'Calibration', 'Повреждены калибровочные данные', 'Пошкоджено калібрувальні дані', 'Calibration data damaged');
INSERT INTO ERR_CODES VALUES (32759, 'Cold junction compensation failure', 'Cold junction', 'Отказ компенсации холодного спая', 'Відмова компенсації холодного спаю', 'Cold junction compensation failure');
INSERT INTO ERR_CODES VALUES (32760, 'Supply voltage out of range', 'Supply voltage', 'Напряжение питания вне допуска', 'Напруга живлення поза допуском', 'Supply voltage out of range');
INSERT INTO ERR_CODES VALUES (32761, 'Channel switched off', 'Channel off', 'Канал отключен', 'Канал вимкнено', 'Channel switched off');
INSERT INTO ERR_CODES VALUES (32762, 'Device fault', 'Device fault', 'Неисправность прибора', 'Несправність приладу', 'Device fault');
