-- Creates the main database on the server (tavdbsetup --create); the
-- installer then connects to it and runs create_main_<version>.sql there.
CREATE DATABASE "$(DBMAIN)" ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0
GO
