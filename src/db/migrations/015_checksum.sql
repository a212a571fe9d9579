-- +migrate Up
-- SHA-256 of the original bytes, lower-case hex; not unique, duplicates are found through it.
ALTER TABLE photos ADD COLUMN checksum TEXT;
CREATE INDEX idx_photos_checksum ON photos(checksum);

-- +migrate Down
DROP INDEX idx_photos_checksum;
ALTER TABLE photos DROP COLUMN checksum;
