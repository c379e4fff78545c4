-- Fixture: 4.0 -> 4.1 adds a table.
create table step_arch (id integer)
GO
update archsystem set value = '1' where name = 'minor'
GO
