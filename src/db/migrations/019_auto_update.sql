-- +migrate Up
-- An empty mode means "use the server's configured default".
ALTER TABLE site_settings ADD COLUMN auto_update_mode TEXT NOT NULL DEFAULT '' CHECK (auto_update_mode IN ('', 'idle', 'scheduled', 'off'));
ALTER TABLE site_settings ADD COLUMN auto_update_time TEXT NOT NULL DEFAULT '03:00';

-- +migrate Down
ALTER TABLE site_settings DROP COLUMN auto_update_time;
ALTER TABLE site_settings DROP COLUMN auto_update_mode;
