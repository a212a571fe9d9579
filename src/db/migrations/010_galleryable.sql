-- +migrate Up
-- Whether the photo appears in the default gallery feed; independent of privacy.
ALTER TABLE photos ADD COLUMN galleryable BOOLEAN NOT NULL DEFAULT 1;

-- +migrate Down
ALTER TABLE photos DROP COLUMN galleryable;
