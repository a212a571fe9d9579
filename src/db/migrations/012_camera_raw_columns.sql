-- +migrate Up
-- The camera values as read from the file, before normalisation.
ALTER TABLE photos ADD COLUMN camera_make_raw TEXT;
ALTER TABLE photos ADD COLUMN camera_model_raw TEXT;
ALTER TABLE photos ADD COLUMN lens_raw TEXT;

-- +migrate Down
ALTER TABLE photos DROP COLUMN lens_raw;
ALTER TABLE photos DROP COLUMN camera_model_raw;
ALTER TABLE photos DROP COLUMN camera_make_raw;
