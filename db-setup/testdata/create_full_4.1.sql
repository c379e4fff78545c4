-- Fixture: installs version 4.1 of the full database at once.
create table system (name varchar(32) primary key, value varchar(255))
GO
create table item_full (id integer primary key, note varchar(20), amount integer)
GO
create table step_full (id integer)
GO
insert into system (name, value) values ('major', '4'), ('minor', '1'), ('zul_id', '$(zul_id)')
GO
