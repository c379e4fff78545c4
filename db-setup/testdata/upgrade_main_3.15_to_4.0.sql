-- Fixture: 3.15 -> 4.0 adds a column.
alter table item_main add column amount integer
go
update system set value = '4' where name = 'major'
go
update system set value = '0' where name = 'minor'
