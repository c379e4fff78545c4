-- Version 1.1 of the full database: only the parameter table with the
-- version rows so far; the schema's tables follow with the schema scripts.
create table system (
  name varchar(30) not null primary key,
  value varchar(254) not null,
  "desc" varchar(50)
)
GO
insert into system (name, value) values ('major', '1');
insert into system (name, value) values ('minor', '1')
GO
insert into system (name, value) values ('zul_id', '$(zul_id)')
GO
