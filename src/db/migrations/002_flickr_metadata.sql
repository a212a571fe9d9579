-- +migrate Up
ALTER TABLE photos ADD COLUMN flickr_comment_count INTEGER;
ALTER TABLE photos ADD COLUMN safety TEXT;
ALTER TABLE albums ADD COLUMN flickr_created_at TEXT;
ALTER TABLE albums ADD COLUMN flickr_updated_at TEXT;

CREATE TABLE flickr_groups (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    flickr_group_id TEXT NOT NULL UNIQUE,
    name            TEXT NOT NULL,
    url             TEXT
);

CREATE TABLE photo_flickr_groups (
    photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    group_id INTEGER NOT NULL REFERENCES flickr_groups(id) ON DELETE CASCADE,
    PRIMARY KEY (photo_id, group_id)
);
CREATE INDEX idx_photo_flickr_groups_group ON photo_flickr_groups(group_id);

-- +migrate Down
DROP TABLE photo_flickr_groups;
DROP TABLE flickr_groups;
ALTER TABLE albums DROP COLUMN flickr_updated_at;
ALTER TABLE albums DROP COLUMN flickr_created_at;
ALTER TABLE photos DROP COLUMN safety;
ALTER TABLE photos DROP COLUMN flickr_comment_count;
