-- +migrate Up
ALTER TABLE site_settings ADD COLUMN donation_url TEXT NOT NULL DEFAULT '';

-- +migrate Down
ALTER TABLE site_settings DROP COLUMN donation_url;
