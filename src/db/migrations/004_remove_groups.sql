-- +migrate Up
DROP TABLE photo_flickr_groups;
DROP TABLE flickr_groups;

-- +migrate Down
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
