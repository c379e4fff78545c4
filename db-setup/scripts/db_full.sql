-- Creates the full database on the server (tavdbsetup --create); the
-- installer then connects to it and runs create_full_<version>.sql there.
CREATE DATABASE "$(DATABASE)" ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0
GO
