-- Fixture: the third batch fails; the first two stay, the fourth never runs.
create table kept (id integer)
GO
insert into kept (id) values (1)
GO
insert into kept (id) values (2);
insert into kept (id) values ('not a number')
GO
create table never_created (id integer)
GO
