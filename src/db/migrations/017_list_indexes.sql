-- +migrate Up
-- id breaks ties between equal taken_at values, for stable keyset paging.
DROP INDEX idx_photos_privacy_taken;
CREATE INDEX idx_photos_privacy_taken ON photos(privacy, taken_at DESC, id DESC);
CREATE INDEX idx_photos_taken ON photos(taken_at DESC, id DESC);
CREATE INDEX idx_album_photos_album_position ON album_photos(album_id, position);

-- +migrate Down
DROP INDEX idx_album_photos_album_position;
DROP INDEX idx_photos_taken;
DROP INDEX idx_photos_privacy_taken;
CREATE INDEX idx_photos_privacy_taken ON photos(privacy, taken_at DESC);
