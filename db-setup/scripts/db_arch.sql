-- Creates the arch database on the server (tavdbsetup --create); the
-- installer then connects to it and runs create_arch_<version>.sql there.
CREATE DATABASE "$(DBARCH)" ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0
GO
