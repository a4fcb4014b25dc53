-- The starter installation a new program folder gets from zarvi-dbtool: one site with
-- a simulated eight-channel analog module, so polling shows values at once. The
-- channels get their rows when the program first loads the device.
INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (NULL, 'Demo site', 'Simulated instruments', 1);
INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS,
                    COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER)
  SELECT NULL, DOMAIN_IDX, 'ZA-8 analog input module', 'ZA-8 (simulated)', 'Simulated device', '0001', 101, 1,
         'DEMO', 5, 0, 8, 1 FROM DOMAINS WHERE NAME = 'Demo site';
