-- +migrate Up
ALTER TABLE site_settings ADD COLUMN mastodon_url TEXT NOT NULL DEFAULT '';
ALTER TABLE site_settings ADD COLUMN pixelfed_url TEXT NOT NULL DEFAULT '';
ALTER TABLE site_settings ADD COLUMN tessivo_url TEXT NOT NULL DEFAULT '';

-- +migrate Down
ALTER TABLE site_settings DROP COLUMN tessivo_url;
ALTER TABLE site_settings DROP COLUMN pixelfed_url;
ALTER TABLE site_settings DROP COLUMN mastodon_url;
