-- +migrate Up
-- Running count of counted views, kept in step with photo_views.
ALTER TABLE photos ADD COLUMN view_count INTEGER NOT NULL DEFAULT 0;
UPDATE photos SET view_count = (SELECT COUNT(*) FROM photo_views WHERE photo_views.photo_id = photos.id);
CREATE INDEX idx_photos_view_count ON photos(view_count DESC, id DESC) WHERE view_count > 0;

-- +migrate Down
DROP INDEX idx_photos_view_count;
ALTER TABLE photos DROP COLUMN view_count;
