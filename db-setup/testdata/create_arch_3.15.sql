-- Fixture: installs version 3.15 of the arch database.
create table archsystem (name varchar(32) primary key, value varchar(255))
GO
create table item_arch (id integer primary key, note varchar(20))
GO
insert into archsystem (name, value) values ('major', '3');
insert into archsystem (name, value) values ('minor', '15');
insert into archsystem (name, value) values ('zul_id', '$(zul_id)')
GO
