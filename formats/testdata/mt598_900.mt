:MT:598
:20:2021030509080003
:12:900
:77E:
|CMDID|ADD
|UCODE|ZUL01
|EMAIL|zul01@example.ru
|PFORM|ОАО
|FIO|Иванов Иван Иванович
|POSN|Генеральный директор
|RADDR|г. Москва, ул. Тверская, д. 1
|LADDR|г. Москва, ул. Тверская, д. 1
|FAX|+7 495 123-45-67
|REGNUM|1027700000001
|REGDATE|20000115
|REGAUTH|МРП г. Москвы
|INN|7701234567
|OKONH|71100
|OKPO|12345678
|STATUS|ACT
-
