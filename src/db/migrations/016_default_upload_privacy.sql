-- +migrate Up
ALTER TABLE site_settings ADD COLUMN default_upload_privacy TEXT NOT NULL DEFAULT 'public' CHECK (default_upload_privacy IN ('public', 'private'));

-- +migrate Down
ALTER TABLE site_settings DROP COLUMN default_upload_privacy;
