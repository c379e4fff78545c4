-- Fixture: installs version 3.15 of the full database.
create table system (name varchar(32) primary key, value varchar(255))
GO
create table item_full (id integer primary key, note varchar(20))
GO
insert into system (name, value) values ('major', '3');
insert into system (name, value) values ('minor', '15');
insert into system (name, value) values ('zul_id', '$(zul_id)')
GO
