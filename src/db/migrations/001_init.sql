-- +migrate Up
CREATE TABLE admin_user (
    id            INTEGER PRIMARY KEY CHECK (id = 1),
    username      TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    session_epoch INTEGER NOT NULL DEFAULT 0,
    created_at    TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at    TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE photos (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    flickr_id         TEXT UNIQUE,
    title             TEXT NOT NULL DEFAULT '',
    description       TEXT NOT NULL DEFAULT '',
    taken_at          TEXT,
    imported_at       TEXT,
    uploaded_at       TEXT NOT NULL DEFAULT (datetime('now')),
    privacy           TEXT NOT NULL DEFAULT 'private' CHECK (privacy IN ('public', 'private')),
    width             INTEGER,
    height            INTEGER,
    orig_filename     TEXT,
    mime_type         TEXT,
    byte_size         INTEGER,
    storage_key       TEXT NOT NULL,
    camera_make       TEXT,
    camera_model      TEXT,
    lens              TEXT,
    focal_length      TEXT,
    aperture          TEXT,
    shutter_speed     TEXT,
    iso               INTEGER,
    lat               REAL,
    lon               REAL,
    geo_accuracy      INTEGER,
    flickr_view_count INTEGER,
    flickr_fave_count INTEGER,
    license           TEXT,
    search_text       TEXT NOT NULL DEFAULT '',
    created_at        TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at        TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE albums (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    flickr_id         TEXT UNIQUE,
    title             TEXT NOT NULL,
    description       TEXT NOT NULL DEFAULT '',
    cover_photo_id    INTEGER REFERENCES photos(id) ON DELETE SET NULL,
    privacy           TEXT NOT NULL DEFAULT 'private' CHECK (privacy IN ('public', 'private')),
    flickr_view_count INTEGER,
    created_at        TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at        TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE album_photos (
    album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
    photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (album_id, photo_id)
);

CREATE TABLE tags (
    id   INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE
);

CREATE TABLE photo_tags (
    photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    tag_id   INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (photo_id, tag_id)
);

-- Free-form names; replaced by the people table later.
CREATE TABLE photo_people (
    photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    name     TEXT NOT NULL
);
CREATE INDEX idx_photo_people_photo ON photo_people(photo_id);

CREATE INDEX idx_photos_privacy_taken ON photos(privacy, taken_at DESC);
CREATE INDEX idx_photos_lat_lon ON photos(lat, lon);
CREATE INDEX idx_album_photos_photo ON album_photos(photo_id);
CREATE INDEX idx_photo_tags_tag ON photo_tags(tag_id);

-- +migrate Down
DROP TABLE photo_people;
DROP TABLE photo_tags;
DROP TABLE tags;
DROP TABLE album_photos;
DROP TABLE albums;
DROP TABLE photos;
DROP TABLE admin_user;
