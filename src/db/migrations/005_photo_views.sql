-- +migrate Up
-- One row per counted view; viewer_hash is a keyed hash, never an address.
CREATE TABLE photo_views (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    photo_id    INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    viewed_at   TEXT NOT NULL DEFAULT (datetime('now')),
    viewer_hash TEXT NOT NULL
);
-- At most one counted view per photo, viewer and calendar day.
CREATE UNIQUE INDEX idx_photo_views_dedupe ON photo_views(photo_id, viewer_hash, date(viewed_at));
CREATE INDEX idx_photo_views_photo_time ON photo_views(photo_id, viewed_at);
CREATE INDEX idx_photo_views_time ON photo_views(viewed_at, photo_id);

-- +migrate Down
DROP TABLE photo_views;
