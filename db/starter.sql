-- The starter installation a new program folder gets from zarvi-dbtool: one site with a
-- simulated eight-channel process module, so polling shows values at once. A simulated
-- device answers each channel with a word from 0 to 999; the module's dividers make
-- plausible quantities of it, and each working range holds all but a few per cent of
-- them, so that an alarm is the exception.
INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (NULL, 'Demo site', 'Simulated instruments', 1);
INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS,
                    COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER)
  SELECT NULL, DOMAIN_IDX, 'ZP-8 process module', 'ZP-8 (simulated)', 'Simulated device', '0001', 105, 1,
         'DEMO', 5, 0, 8, 1 FROM DOMAINS WHERE NAME = 'Demo site';

INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('°C', 'Temperature');
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('kPa', 'Pressure');
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('%', 'Humidity');
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('V', 'Voltage');
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('A', 'Current');
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('l/h', 'Flow');
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('m3', 'Volume');

-- Channel n of the module: name, unit and kind, working range (high, low).
INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, NAME_SHORT, FACTORY_NUMB, QUERY_PERIOD, ACCURACY, DIGITIZATION,
                      WORKING_RANGE_HI, WORKING_RANGE_LO, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR,
                      DESCRIPTION, TREE_ORDER)
  SELECT d.DEVICE_IDX, c.N, c.NAME, ' ', ' ', 5, 0.5, 12, c.HI, c.LO, ' ', u.MEASURE_UNIT_IDX, u.MEASURE_UNIT,
         u.MEASURE_UNIT_DSCR, '', 0
  FROM DEVICE d, MEASURE_UNIT u,
       (SELECT 1 AS N, CAST('Supply temp' AS VARCHAR(100)) AS NAME, CAST('°C' AS VARCHAR(30)) AS UNIT,
               CAST('Temperature' AS VARCHAR(60)) AS KIND, CAST(97.5 AS DOUBLE PRECISION) AS HI,
               CAST(2 AS DOUBLE PRECISION) AS LO FROM RDB$DATABASE
        UNION ALL SELECT 2, 'Return temp', '°C', 'Temperature', 98, 1 FROM RDB$DATABASE
        UNION ALL SELECT 3, 'Pressure', 'kPa', 'Pressure', 985, 15 FROM RDB$DATABASE
        UNION ALL SELECT 4, 'Humidity', '%', 'Humidity', 98, 2 FROM RDB$DATABASE
        UNION ALL SELECT 5, 'Voltage', 'V', 'Voltage', 245, 5 FROM RDB$DATABASE
        UNION ALL SELECT 6, 'Pump current', 'A', 'Current', 9.8, 0.2 FROM RDB$DATABASE
        UNION ALL SELECT 7, 'Flow', 'l/h', 'Flow', 990, 10 FROM RDB$DATABASE
        UNION ALL SELECT 8, 'Tank volume', 'm3', 'Volume', 9.8, 0.2 FROM RDB$DATABASE) c
  WHERE d.NAME_SHORT = 'ZP-8 (simulated)' AND u.MEASURE_UNIT = c.UNIT AND u.MEASURE_UNIT_DSCR = c.KIND;
