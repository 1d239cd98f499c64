-- Test product database: each group of rows shows one rule of the lookups.
-- Hardware bytes start at 10..70, software bytes at 110..170, so the two
-- tables never answer for each other.

CREATE TABLE DeviceList (DeviceModel TEXT, DeviceType INTEGER,
  HWVER_BYTE0 INTEGER, HWVER_BYTE1 INTEGER, HWVER_BYTE2 INTEGER, HWVER_BYTE3 INTEGER,
  EnableFlag INTEGER, UpdateType TEXT);
CREATE TABLE FirmwareList (FirmwareName TEXT, FileName TEXT, DeviceModel TEXT,
  SWVER_BYTE0 INTEGER, SWVER_BYTE1 INTEGER, SWVER_BYTE2 INTEGER, SWVER_BYTE3 INTEGER,
  EnableFlag INTEGER);
CREATE TABLE DBVerInfo (A INTEGER, B INTEGER, C INTEGER, D TEXT, E TEXT);

-- two Program Card models: only the first one's images are listed
INSERT INTO DeviceList VALUES ('CardA', 0, 50, 1, 0, 0, 1, '');
INSERT INTO DeviceList VALUES ('CardB', 0, 51, 1, 0, 0, 1, '');
-- full match; a disabled row with the same bytes does not count
INSERT INTO DeviceList VALUES ('EscOne', 1, 10, 1, 1, 1, 1, '2');
INSERT INTO DeviceList VALUES ('EscOneOld', 1, 10, 1, 1, 1, 0, '1');
-- two enabled rows with the same bytes: counts of 2 at every level
INSERT INTO DeviceList VALUES ('DupX', 1, 20, 2, 2, 2, 1, '1');
INSERT INTO DeviceList VALUES ('DupY', 1, 20, 2, 2, 2, 1, '1');
-- found by three bytes, by two bytes
INSERT INTO DeviceList VALUES ('ThreeOnly', 1, 30, 3, 3, 0, 1, '1');
INSERT INTO DeviceList VALUES ('TwoOnly', 1, 35, 5, 0, 0, 1, '');
-- matching rows without a model name
INSERT INTO DeviceList VALUES ('', 1, 40, 4, 4, 4, 1, '');
INSERT INTO DeviceList VALUES (NULL, 1, 45, 4, 4, 4, 1, NULL);
-- disabled model: not found by version, not listed, but its UpdateType counts
INSERT INTO DeviceList VALUES ('OffEsc', 1, 60, 6, 6, 6, 0, '1');
-- bytes above 127 are plain unsigned numbers
INSERT INTO DeviceList VALUES ('HighBytes', 1, 250, 255, 200, 128, 1, '');
-- a quote in the name
INSERT INTO DeviceList VALUES ('Quinn''s ESC', 1, 70, 7, 7, 7, 1, '1');

INSERT INTO FirmwareList VALUES ('Card A 1', 'CA_1', 'CardA', 150, 1, 1, 1, 1);
INSERT INTO FirmwareList VALUES ('Card A 0', 'CA_0', 'CardA', 150, 1, 1, 0, 0);
INSERT INTO FirmwareList VALUES ('Card A 2', 'CA_2', 'CardA', 150, 1, 2, 0, 1);
INSERT INTO FirmwareList VALUES ('Card B 1', 'CB_1', 'CardB', 151, 1, 1, 1, 1);
INSERT INTO FirmwareList VALUES ('Esc One 1', 'E1_A', 'EscOne', 110, 1, 1, 1, 1);
INSERT INTO FirmwareList VALUES ('Esc One old', 'E1_B', 'EscOne', 110, 1, 2, 2, 0);
INSERT INTO FirmwareList VALUES ('Dup 1', 'D_1', 'DupX', 120, 2, 2, 2, 1);
INSERT INTO FirmwareList VALUES ('Dup 2', 'D_2', 'DupY', 120, 2, 2, 2, 1);
INSERT INTO FirmwareList VALUES ('Partial', 'P_1', 'ThreeOnly', 130, 3, 3, 0, 1);
INSERT INTO FirmwareList VALUES ('Two', 'T_1', 'TwoOnly', 135, 5, 0, 0, 1);
INSERT INTO FirmwareList VALUES ('Nameless', 'N_1', NULL, 140, 4, 4, 4, 1);
INSERT INTO FirmwareList VALUES (NULL, 'B_1', '', 145, 4, 4, 4, 1);
INSERT INTO FirmwareList VALUES ('Off', 'O_1', 'OffEsc', 160, 6, 6, 6, 0);
INSERT INTO FirmwareList VALUES ('Quinn 1', 'Q_1', 'Quinn''s ESC', 170, 7, 7, 7, 1);

INSERT INTO DBVerInfo VALUES (7, 8, 9, 'column four', 'TDB 1.0');
INSERT INTO DBVerInfo VALUES (1, 1, 1, 'second row', 'not read');
