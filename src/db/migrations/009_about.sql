-- +migrate Up
ALTER TABLE site_settings ADD COLUMN about_bio TEXT NOT NULL DEFAULT '';
ALTER TABLE site_settings ADD COLUMN about_photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL;

-- +migrate Down
ALTER TABLE site_settings DROP COLUMN about_photo_id;
ALTER TABLE site_settings DROP COLUMN about_bio;
