-- TAV database preparation for PostgreSQL (main).
-- PostgreSQL connects to an existing database only, so the database named by
-- the data source is created beforehand (CREATE DATABASE ... ENCODING 'WIN1251'
-- LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0); this script checks that it
-- was created so before the schema is installed.
DO $$
BEGIN
  IF (SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()) <> 'WIN1251'
     OR (SELECT datcollate FROM pg_database WHERE datname = current_database()) <> 'C' THEN
    RAISE EXCEPTION 'database % must be created with ENCODING ''WIN1251'' and LC_COLLATE ''C''', current_database();
  END IF;
END
$$
GO
