-- Fixture: 3.15 -> 4.0 adds a column.
alter table item_arch add column amount integer
go
update archsystem set value = '4' where name = 'major'
go
update archsystem set value = '0' where name = 'minor'
