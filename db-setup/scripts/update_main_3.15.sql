-- TAV database schema 3.15 for PostgreSQL, main database: what an installed
-- 3.15 database gains without a new version. Every statement may run again.

-- The latest event of a document in a status (the status note of a read):
-- found through the index, whatever the length of the journal.
CREATE INDEX IF NOT EXISTS "event_agrnum_event_time" ON "event" ("agrnum", "event", "time" DESC NULLS LAST)
GO
