-- ProductData.db: sample product data of Velbrook Vevaro ORSAN USB Deza.
-- All models and images here are made up; they exist so that the simulator,
-- the demo and the tests have something to identify and to update.
--
-- How the devices report themselves (reply to the version query 0xD7, 8 bytes):
--   ESC:          bytes 0-3 = software version, bytes 4-7 = hardware version
--   Program Card: bytes 0-3 = hardware version, bytes 2-5 = software version
--                 (so hardware bytes 2,3 are software bytes 0,1)
--
-- Models (DeviceList), hardware version bytes HWVER_BYTE0..3:
--   Kestrel X8   ESC           1,8,2,0   enabled   UpdateType '2' (flash erase)
--   Vortexa 60   ESC           1,6,1,0   enabled   UpdateType '1' (records)
--   Talon 45     ESC           1,4,5,0   enabled   UpdateType ''  (records)
--   Corvid Card  Program Card  5,1,9,1   enabled
--   Marlin 120   ESC           1,12,0,1  DISABLED  UpdateType '1' (withdrawn model)
--
-- Images (FirmwareList), software version bytes SWVER_BYTE0..3, and the file
-- each FileName stands for in the Firmware folder:
--   Corvid Card  CVC_V14   9,1,1,4  DISABLED  Firmware/CVC_V14.xup
--   Corvid Card  CVC_V15   9,1,1,5            Firmware/CVC_V15.xup
--   Corvid Card  CVC_V16   9,1,1,6            Firmware/CVC_V16.xup
--   Kestrel X8   KX8_V10   2,8,1,0            Firmware/KX8_V10.mmc  (24-byte blocks)
--   Kestrel X8   KX8_V11   2,8,1,1            Firmware/KX8_V11.mmc  (24-byte blocks)
--   Kestrel X8   KX8_V09B  2,8,0,9  DISABLED  Firmware/KX8_V09B.mmc (24-byte blocks)
--   Vortexa 60   VX60_V21  3,6,2,1            Firmware/VX60_V21.mmc (record text)
--   Vortexa 60   VX60_V22  3,6,2,2            Firmware/VX60_V22.mmc (record text)
--   Talon 45     TL45_V30  4,5,3,0            Firmware/TL45_V30.mmc (record text)
--   Talon 45     TL45_V29  4,5,2,9  DISABLED  Firmware/TL45_V29.mmc (record text)
--   Marlin 120   MR120_V10 6,12,1,0           Firmware/MR120_V10.mmc (record text)
--
-- Sample replies and what identification makes of them:
--   ESC 2,8,1,1, 1,8,2,0     Kestrel X8 with "Kestrel X8 V1.1" (full matches), type '2'
--   ESC 3,6,2,1, 1,6,1,0     Vortexa 60 with "Vortexa 60 V2.1", type '1'
--   ESC 4,5,3,0, 1,4,5,0     Talon 45 with "Talon 45 V3.0", type ''
--   ESC 4,5,3,7, 1,4,5,3     Talon 45 found by 3 hardware and 3 software bytes;
--                            firmware "Unknown Version"
--   ESC 4,5,2,9, 1,8,7,0     hardware Kestrel X8 by 2 bytes, software Talon 45
--                            by 2 bytes (TL45_V29 is disabled): a model mismatch
--   ESC 3,6,2,5, 1,6,1,0     Vortexa 60; software unknown (3 and 2 bytes match
--                            two images each)
--   ESC 6,12,1,0, 1,12,0,1   hardware unknown (model disabled), software
--                            Marlin 120 "Marlin 120 V1.0", type '1'
--   Card 5,1,9,1,1,5,0,0     Corvid Card with "Corvid Card V1.5"
--   Card 5,1,9,1,1,7,0,0     Corvid Card; software unknown, "Unknown Version"
--                            (3 and 2 bytes match two images each)

CREATE TABLE DeviceList (
  DeviceModel TEXT,
  DeviceType  INTEGER,
  HWVER_BYTE0 INTEGER,
  HWVER_BYTE1 INTEGER,
  HWVER_BYTE2 INTEGER,
  HWVER_BYTE3 INTEGER,
  EnableFlag  INTEGER,
  UpdateType  TEXT
);

CREATE TABLE FirmwareList (
  FirmwareName TEXT,
  FileName     TEXT,
  DeviceModel  TEXT,
  SWVER_BYTE0  INTEGER,
  SWVER_BYTE1  INTEGER,
  SWVER_BYTE2  INTEGER,
  SWVER_BYTE3  INTEGER,
  EnableFlag   INTEGER
);

CREATE TABLE DBVerInfo (
  DbMajor     INTEGER,
  DbMinor     INTEGER,
  DbBuild     INTEGER,
  DbNote      TEXT,
  DbVersion   TEXT
);

INSERT INTO DeviceList VALUES ('Corvid Card', 0, 5, 1, 9, 1, 1, '');
INSERT INTO DeviceList VALUES ('Kestrel X8', 1, 1, 8, 2, 0, 1, '2');
INSERT INTO DeviceList VALUES ('Vortexa 60', 1, 1, 6, 1, 0, 1, '1');
INSERT INTO DeviceList VALUES ('Talon 45', 1, 1, 4, 5, 0, 1, '');
INSERT INTO DeviceList VALUES ('Marlin 120', 1, 1, 12, 0, 1, 0, '1');

INSERT INTO FirmwareList VALUES ('Corvid Card V1.4', 'CVC_V14', 'Corvid Card', 9, 1, 1, 4, 0);
INSERT INTO FirmwareList VALUES ('Corvid Card V1.5', 'CVC_V15', 'Corvid Card', 9, 1, 1, 5, 1);
INSERT INTO FirmwareList VALUES ('Corvid Card V1.6', 'CVC_V16', 'Corvid Card', 9, 1, 1, 6, 1);
INSERT INTO FirmwareList VALUES ('Kestrel X8 V1.0', 'KX8_V10', 'Kestrel X8', 2, 8, 1, 0, 1);
INSERT INTO FirmwareList VALUES ('Kestrel X8 V1.1', 'KX8_V11', 'Kestrel X8', 2, 8, 1, 1, 1);
INSERT INTO FirmwareList VALUES ('Kestrel X8 V0.9 beta', 'KX8_V09B', 'Kestrel X8', 2, 8, 0, 9, 0);
INSERT INTO FirmwareList VALUES ('Vortexa 60 V2.1', 'VX60_V21', 'Vortexa 60', 3, 6, 2, 1, 1);
INSERT INTO FirmwareList VALUES ('Vortexa 60 V2.2', 'VX60_V22', 'Vortexa 60', 3, 6, 2, 2, 1);
INSERT INTO FirmwareList VALUES ('Talon 45 V3.0', 'TL45_V30', 'Talon 45', 4, 5, 3, 0, 1);
INSERT INTO FirmwareList VALUES ('Talon 45 V2.9', 'TL45_V29', 'Talon 45', 4, 5, 2, 9, 0);
INSERT INTO FirmwareList VALUES ('Marlin 120 V1.0', 'MR120_V10', 'Marlin 120', 6, 12, 1, 0, 1);

INSERT INTO DBVerInfo VALUES (2026, 12, 1, 'Velbrook sample product data', 'PDB 2026.12.1');
