-- +migrate Up
CREATE TABLE site_settings (
    id         INTEGER PRIMARY KEY CHECK (id = 1),
    style      TEXT NOT NULL DEFAULT 'classic' CHECK (style IN ('classic', 'mono', 'editorial', 'bold')),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO site_settings (id, style) VALUES (1, 'classic');

-- +migrate Down
DROP TABLE site_settings;
