-- Fixture: 4.0 -> 4.1 adds a table.
create table step_main (id integer)
GO
update system set value = '1' where name = 'minor'
GO
