:MT:598
:20:2021030509070317
:12:101
:77E:
|AGRNUM|AGR2021000001
|AGRTYPE|ISSUE
|SZULCD|SELL01
|BPARNM|<c>BUY01
|BZULCD|BUY01
|BCLINM|<n>Иванов Иван Иванович
|BCLIST|RU
|ISSUEC|RU0001
|UNITSN|1000,
|UNITPR|101,5
|DEALPR|101500,
|BONDPR|0,
|ACCINT|1250,75
|OTHINT|0,
|TRDCUR|RUB
|PAYCUR|RUB
|DELDAT|<d>20210310
|DELFRO|A
|PAYDAT|<t>3
|PAYFRO|
|REGIST|<c>DEPO1
|REGPAR|B
|BRACCT|OW
|BRGACC|ACC-0001/77
|BREGNM|<c>DEPO1
|BRGDOC|Договор депозитарного обслуживания № 15 от 01.02.2020
|BACCOW|<c>BUY01
|BBANKN|<n>ПАО «Банк Север»
|BACCNB|40702810000000000001
|SETTYP|DVP
|ANOTES|Поставка ценных бумаг производится по поручению депо, подаваемому поку
//пателем не позднее дня расчётов; оплата - платёжным поручением на счёт прода
//вца.
|BLADDR|г. Москва, ул. Тверская, д. 1
-
