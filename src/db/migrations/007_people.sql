-- +migrate Up
CREATE TABLE people (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    name             TEXT NOT NULL UNIQUE,
    primary_photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
    created_at       TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at       TEXT NOT NULL DEFAULT (datetime('now'))
);

-- The free-form names are discarded; people are linked from now on.
DROP TABLE photo_people;
CREATE TABLE photo_people (
    photo_id  INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    person_id INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
    PRIMARY KEY (photo_id, person_id)
);
CREATE INDEX idx_photo_people_person ON photo_people(person_id);

-- +migrate Down
DROP TABLE photo_people;
CREATE TABLE photo_people (
    photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
    name     TEXT NOT NULL
);
CREATE INDEX idx_photo_people_photo ON photo_people(photo_id);
DROP TABLE people;
