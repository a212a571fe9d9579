-- +migrate Up
CREATE INDEX idx_photos_camera ON photos(camera_make, camera_model, taken_at DESC);

-- +migrate Down
DROP INDEX idx_photos_camera;
