-- Fixture: installs version 4.1 of the arch database at once.
create table archsystem (name varchar(32) primary key, value varchar(255))
GO
create table item_arch (id integer primary key, note varchar(20), amount integer)
GO
create table step_arch (id integer)
GO
insert into archsystem (name, value) values ('major', '4'), ('minor', '1'), ('zul_id', '$(zul_id)')
GO
