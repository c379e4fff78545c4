-- Creates the full database; the installer then connects to it.
CREATE DATABASE "$(DATABASE)" ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0
GO
