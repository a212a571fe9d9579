-- +migrate Up
-- entity_key is NOT NULL (empty for pages without a subject) so that the
-- unique index also deduplicates those: a unique index treats NULLs as distinct.
CREATE TABLE page_views (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    page_type   TEXT NOT NULL,
    entity_key  TEXT NOT NULL DEFAULT '',
    viewed_at   TEXT NOT NULL DEFAULT (datetime('now')),
    viewer_hash TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_page_views_dedupe ON page_views(page_type, entity_key, viewer_hash, date(viewed_at));
CREATE INDEX idx_page_views_type_time ON page_views(page_type, viewed_at);
CREATE INDEX idx_page_views_type_key_time ON page_views(page_type, entity_key, viewed_at);

-- +migrate Down
DROP TABLE page_views;
