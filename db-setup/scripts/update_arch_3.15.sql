-- TAV database schema 3.15 for PostgreSQL, archive database: what an
-- installed 3.15 database gains without a new version. Every statement may
-- run again.

-- The latest event of an archived document in a status.
CREATE INDEX IF NOT EXISTS "eventhistory_agrnum_event_time" ON "eventhistory" ("agrnum", "event", "time" DESC NULLS LAST)
GO
