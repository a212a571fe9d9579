-- +migrate Up
-- Total corrective clockwise rotation on top of the EXIF orientation.
ALTER TABLE photos ADD COLUMN rotation INTEGER NOT NULL DEFAULT 0 CHECK (rotation IN (0, 90, 180, 270));

-- +migrate Down
ALTER TABLE photos DROP COLUMN rotation;
