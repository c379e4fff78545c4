-- TAV database schema 3.15 for PostgreSQL, one database holding live and
-- archived data: what an installed 3.15 database gains without a new
-- version. Every statement may run again.

-- The latest event of a document in a status (the status note of a read):
-- found through the index, whatever the length of the journal.
CREATE INDEX IF NOT EXISTS "event_agrnum_event_time" ON "event" ("agrnum", "event", "time" DESC NULLS LAST)
GO
-- The messages still to be handled (queued, or processed and not yet
-- confirmed), oldest first, as every start reads them: the index holds only
-- those rows, in the order of the start's ORDER BY (NULLs first), so the
-- start reads them without a sort, however many messages the table holds.
CREATE INDEX IF NOT EXISTS "message_date_pending" ON "message" ("date" NULLS FIRST) WHERE "incoming" > 1
GO
-- The other messages of a document of a type (whether a message sent again
-- carries the text of one before it).
CREATE INDEX IF NOT EXISTS "message_agrnum_type_subtype" ON "message" ("agrnum", "type", "subtype")
GO
-- The stored offer of a document, looked up by its kind and number.
CREATE INDEX IF NOT EXISTS "offer_obj_type_obj_num" ON "offer" ("obj_type", "obj_num")
GO
-- The latest event of an archived document in a status.
CREATE INDEX IF NOT EXISTS "eventhistory_agrnum_event_time" ON "eventhistory" ("agrnum", "event", "time" DESC NULLS LAST)
GO
