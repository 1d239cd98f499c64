-- Product data for the seven-byte version reply: two ESC models that share
-- their first three hardware bytes and differ only in the fourth, which such
-- a reply does not send, and one model found by its first three bytes.

CREATE TABLE DeviceList (DeviceModel TEXT, DeviceType INTEGER,
  HWVER_BYTE0 INTEGER, HWVER_BYTE1 INTEGER, HWVER_BYTE2 INTEGER, HWVER_BYTE3 INTEGER,
  EnableFlag INTEGER, UpdateType TEXT);
CREATE TABLE FirmwareList (FirmwareName TEXT, FileName TEXT, DeviceModel TEXT,
  SWVER_BYTE0 INTEGER, SWVER_BYTE1 INTEGER, SWVER_BYTE2 INTEGER, SWVER_BYTE3 INTEGER,
  EnableFlag INTEGER);
CREATE TABLE DBVerInfo (A INTEGER, B INTEGER, C INTEGER, D TEXT, E TEXT);

INSERT INTO DeviceList VALUES ('Pair Zero', 1, 1, 9, 9, 0, 1, '1');
INSERT INTO DeviceList VALUES ('Pair A5', 1, 1, 9, 9, 165, 1, '2');
INSERT INTO DeviceList VALUES ('Single', 1, 1, 7, 7, 16, 1, '1');

INSERT INTO DBVerInfo VALUES (1, 0, 0, 'seven-byte reply', 'STALE 1');
