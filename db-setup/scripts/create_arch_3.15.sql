-- TAV database schema 3.15 for PostgreSQL, archive database.
-- Run by the installer on the target database, batch by batch (GO lines);
-- $(zul_id) is the participant code given to the installer. Every name is
-- created in lower case.

-- The database must have been created WIN1251 with the "C" collation.
DO $$
BEGIN
  IF (SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()) <> 'WIN1251'
     OR (SELECT datcollate FROM pg_database WHERE datname = current_database()) <> 'C' THEN
    RAISE EXCEPTION 'database % must be created with ENCODING ''WIN1251'' and LC_COLLATE ''C''', current_database();
  END IF;
END
$$
GO

-- Parameters of the archive database.
CREATE TABLE "archsystem" (
    "name" varchar(30) PRIMARY KEY,
    "value" varchar(254) NOT NULL,
    "desc" varchar(50)
)
GO

-- Archived agreements.
CREATE TABLE "agrhistory" (
    "agrnum" varchar(16) PRIMARY KEY,
    "agrtype" smallint NOT NULL,
    "status" integer NOT NULL,
    "vernum" integer,
    "issuec" varchar(7),
    "unitsn" double precision,
    "unitpr" double precision,
    "dealpr" double precision,
    "trdcur" varchar(3),
    "paycur" varchar(3),
    "bzulcd" varchar(7),
    "szulcd" varchar(7),
    "paydat_d" timestamp without time zone,
    "paydat_t" smallint,
    "payfro" smallint,
    "deldat_d" timestamp without time zone,
    "deldat_t" smallint,
    "delfro" smallint,
    "sgnter" timestamp without time zone,
    "agrtime" timestamp without time zone,
    "time" timestamp without time zone,
    "modify_time" timestamp without time zone NOT NULL,
    "incoming" smallint,
    "trade_moment" timestamp without time zone,
    "regist_c" varchar(7),
    "cc_state" varchar(32),
    "icon" integer,
    "bexec" smallint,
    "sexec" smallint,
    "bclicd" varchar(7),
    "sclicd" varchar(7),
    "a_status" integer,
    "a_id" varchar(20),
    "a_flag" smallint,
    "a_count" integer,
    "request" smallint,
    "settyp" smallint,
    "regist_n" varchar(254),
    "regpar" smallint,
    "anotes" varchar(254),
    "bondpr" double precision,
    "accint" double precision,
    "sur_flag" smallint,
    "bparnm_c" varchar(7),
    "bclinm_c" varchar(7),
    "baccow_c" varchar(7),
    "bbankn_c" varchar(7),
    "baccnb" varchar(80),
    "bregnm_c" varchar(7),
    "bracct" smallint,
    "brgacc" varchar(80),
    "brefer" varchar(80),
    "sparnm_c" varchar(7),
    "sclinm_c" varchar(7),
    "saccow_c" varchar(7),
    "sbankn_c" varchar(7),
    "saccnb" varchar(80),
    "sregnm_c" varchar(7),
    "sracct" smallint,
    "srgacc" varchar(80),
    "srefer" varchar(80),
    "tradenum" integer,
    "msg_id" varchar(32),
    "create_time" timestamp without time zone,
    "cancel_time" timestamp without time zone,
    "seller_id" integer,
    "seller_sch_id" integer,
    "seller_bacc_id" integer,
    "seller_dacc_id" integer,
    "buyer_id" integer,
    "buyer_sch_id" integer,
    "buyer_bacc_id" integer,
    "buyer_dacc_id" integer,
    "offer_sign" varchar(96),
    "accept_sign" varchar(96)
)
GO
CREATE TABLE "addresshistory" (
    "agrnum" varchar(16) PRIMARY KEY,
    "bladdr" varchar(240),
    "baddrs" varchar(240),
    "bsurad" varchar(240),
    "bsurla" varchar(240),
    "sladdr" varchar(240),
    "saddrs" varchar(240),
    "ssurad" varchar(240),
    "ssurla" varchar(240)
)
GO
CREATE TABLE "buyerhistory" (
    "agrnum" varchar(16) PRIMARY KEY,
    "bclagr" varchar(254),
    "bbinfo" varchar(254),
    "bparnm_n" varchar(254),
    "bclinm_n" varchar(254),
    "baccow_n" varchar(254),
    "bbankn_n" varchar(254),
    "bregnm_n" varchar(254),
    "bclist" varchar(3)
)
GO
CREATE TABLE "sellerhistory" (
    "agrnum" varchar(16) PRIMARY KEY,
    "sclagr" varchar(254),
    "sbinfo" varchar(254),
    "sparnm_n" varchar(254),
    "sclinm_n" varchar(254),
    "saccow_n" varchar(254),
    "sbankn_n" varchar(254),
    "sregnm_n" varchar(254),
    "sclist" varchar(3)
)
GO
CREATE TABLE "optionhistory" (
    "agrnum" varchar(16) PRIMARY KEY,
    "comments" varchar(254),
    "tr_deldat" timestamp without time zone,
    "cc_status" varchar(254),
    "cc_status_time" timestamp without time zone,
    "cc_dealpr" double precision,
    "brgdoc" varchar(254),
    "brgagr" varchar(254),
    "srgdoc" varchar(254),
    "srgagr" varchar(254)
)
GO
CREATE TABLE "goodshistory" (
    "agrnum" varchar(16) PRIMARY KEY,
    "gadd" varchar(1024),
    "gmeasure" varchar(32),
    "gnds" double precision,
    "gndss" double precision,
    "gsettyp" smallint,
    "gprop" varchar(254),
    "dpers" varchar(254),
    "daddr" varchar(254),
    "ttrans" integer,
    "dpoint" varchar(254),
    "spoint" varchar(254),
    "dstat_c" varchar(6),
    "dstat_n" varchar(254),
    "sstat_c" varchar(6),
    "sstat_n" varchar(254),
    "bstat_c" varchar(6),
    "bstat_n" varchar(254),
    "bregnn" varchar(12),
    "sregnn" varchar(12),
    "mbank_c" varchar(7),
    "mbank_n" varchar(254),
    "mbanks_c" varchar(10),
    "mbankacc" varchar(80),
    "dpayc" varchar(3),
    "bfname" varchar(254),
    "bpost" varchar(254),
    "bdoc" varchar(254),
    "sfname" varchar(254),
    "spost" varchar(254),
    "sdoc" varchar(254)
)
GO

-- Archived amendments.
CREATE TABLE "amdagrhistory" (
    "amdnum" varchar(20) PRIMARY KEY,
    "agrnum" varchar(16) NOT NULL,
    "agrtype" smallint NOT NULL,
    "amdtag" smallint NOT NULL,
    "initiator" smallint NOT NULL,
    "status" integer NOT NULL,
    "unitsn" double precision,
    "unitpr" double precision,
    "dealpr" double precision,
    "trdcur" varchar(3),
    "paycur" varchar(3),
    "paydat_d" timestamp without time zone,
    "paydat_t" smallint,
    "payfro" smallint,
    "deldat_d" timestamp without time zone,
    "deldat_t" smallint,
    "delfro" smallint,
    "modify_time" timestamp without time zone NOT NULL,
    "incoming" smallint,
    "regist_c" varchar(7),
    "bclicd" varchar(7),
    "sclicd" varchar(7),
    "request" smallint,
    "settyp" smallint,
    "regist_n" varchar(254),
    "regpar" smallint,
    "anotes" varchar(254),
    "bondpr" double precision,
    "accint" double precision,
    "baccow_c" varchar(7),
    "bbankn_c" varchar(7),
    "baccnb" varchar(80),
    "bregnm_c" varchar(7),
    "bracct" smallint,
    "brgacc" varchar(80),
    "brefer" varchar(80),
    "saccow_c" varchar(7),
    "sbankn_c" varchar(7),
    "saccnb" varchar(80),
    "sregnm_c" varchar(7),
    "sracct" smallint,
    "srgacc" varchar(80),
    "srefer" varchar(80),
    "msg_id" varchar(32),
    "create_time" timestamp without time zone,
    "seller_sch_id" integer,
    "seller_bacc_id" integer,
    "seller_dacc_id" integer,
    "buyer_sch_id" integer,
    "buyer_bacc_id" integer,
    "buyer_dacc_id" integer,
    "offer_sign" varchar(96),
    "accept_sign" varchar(96)
)
GO
CREATE TABLE "amdaddresshistory" (
    "amdnum" varchar(20) PRIMARY KEY,
    "bladdr" varchar(240),
    "baddrs" varchar(240),
    "sladdr" varchar(240),
    "saddrs" varchar(240)
)
GO
CREATE TABLE "amdbuyerhistory" (
    "amdnum" varchar(20) PRIMARY KEY,
    "bclagr" varchar(254),
    "bbinfo" varchar(254),
    "baccow_n" varchar(254),
    "bbankn_n" varchar(254),
    "bregnm_n" varchar(254),
    "bclist" varchar(3)
)
GO
CREATE TABLE "amdsellerhistory" (
    "amdnum" varchar(20) PRIMARY KEY,
    "sclagr" varchar(254),
    "sbinfo" varchar(254),
    "saccow_n" varchar(254),
    "sbankn_n" varchar(254),
    "sregnm_n" varchar(254),
    "sclist" varchar(3)
)
GO
CREATE TABLE "amdoptionhistory" (
    "amdnum" varchar(20) PRIMARY KEY,
    "brgdoc" varchar(254),
    "brgagr" varchar(254),
    "srgdoc" varchar(254),
    "srgagr" varchar(254)
)
GO
CREATE TABLE "amdgoodshistory" (
    "amdnum" varchar(20) PRIMARY KEY,
    "gadd" varchar(1024),
    "gmeasure" varchar(32),
    "gnds" double precision,
    "gndss" double precision,
    "gsettyp" smallint,
    "gprop" varchar(254),
    "dpers" varchar(254),
    "daddr" varchar(254),
    "ttrans" integer,
    "dpoint" varchar(254),
    "spoint" varchar(254),
    "dstat_c" varchar(6),
    "dstat_n" varchar(254),
    "sstat_c" varchar(6),
    "sstat_n" varchar(254),
    "bstat_c" varchar(6),
    "bstat_n" varchar(254),
    "bregnn" varchar(12),
    "sregnn" varchar(12),
    "mbank_c" varchar(7),
    "mbank_n" varchar(254),
    "mbanks_c" varchar(10),
    "mbankacc" varchar(80),
    "dpayc" varchar(3),
    "bfname" varchar(254),
    "bpost" varchar(254),
    "bdoc" varchar(254),
    "sfname" varchar(254),
    "spost" varchar(254),
    "sdoc" varchar(254)
)
GO
CREATE INDEX "amdagrhistory_agrnum" ON "amdagrhistory" ("agrnum")
GO

-- Archived free documents, messages (keeping their ids) and events.
CREATE TABLE "freedochistory" (
    "docnum" varchar(16) PRIMARY KEY,
    "status" integer NOT NULL,
    "partinit" varchar(7) NOT NULL,
    "partconf" varchar(7) NOT NULL,
    "twosign" smallint,
    "refdocnum" varchar(32),
    "subject" varchar(100),
    "letter" varchar(500),
    "doctime" timestamp without time zone,
    "modify_time" timestamp without time zone,
    "cancel_time" timestamp without time zone,
    "request" smallint,
    "archtype" varchar(5),
    "attachment_name" varchar(254),
    "attachment_size" integer,
    "type" integer,
    "offer_sign" varchar(96),
    "accept_sign" varchar(96),
    "attachment" bytea
)
GO
CREATE TABLE "messagehistory" (
    "id" integer PRIMARY KEY,
    "msg_id" varchar(16) NOT NULL,
    "date" timestamp without time zone NOT NULL,
    "type" integer NOT NULL,
    "subtype" integer NOT NULL,
    "agrnum" varchar(16),
    "incoming" smallint,
    "text" bytea
)
GO
CREATE TABLE "eventhistory" (
    "id" integer PRIMARY KEY,
    "object" integer,
    "event" integer NOT NULL,
    "time" timestamp without time zone NOT NULL,
    "participant" varchar(7),
    "msg_id" varchar(16),
    "user" varchar(30),
    "agrnum" varchar(16),
    "description" text
)
GO
CREATE UNIQUE INDEX "messagehistory_msg_id_key" ON "messagehistory" ("msg_id")
GO
-- The latest event of an archived document in a status.
CREATE INDEX "eventhistory_agrnum_event_time" ON "eventhistory" ("agrnum", "event", "time" DESC NULLS LAST)
GO

-- Signature attributes of archived documents.
CREATE TABLE "signatureattributehistory" (
    "obj_type" smallint NOT NULL,
    "obj_num" varchar(20) NOT NULL,
    "signature" integer NOT NULL,
    "attribute" varchar(255) NOT NULL,
    "value" varchar(2048),
    PRIMARY KEY ("obj_type", "obj_num", "signature", "attribute")
)
GO

-- The joined archived agreement and amendment rows.
CREATE VIEW "agreementhistory" AS
  SELECT
    C."agrnum", C."agrtype", C."status", C."vernum", C."issuec", C."unitsn",
    C."unitpr", C."dealpr", C."trdcur", C."paycur", C."bzulcd", C."szulcd",
    C."paydat_d", C."paydat_t", C."payfro", C."deldat_d", C."deldat_t", C."delfro",
    C."sgnter", C."agrtime", C."time", C."modify_time", C."incoming", C."trade_moment",
    C."regist_c", C."cc_state", C."icon", C."bexec", C."sexec", C."bclicd",
    C."sclicd", C."a_status", C."a_id", C."a_flag", C."a_count", C."request",
    C."settyp", C."regist_n", C."regpar", C."anotes", C."bondpr", C."accint",
    C."sur_flag", C."bparnm_c", C."bclinm_c", C."baccow_c", C."bbankn_c", C."baccnb",
    C."bregnm_c", C."bracct", C."brgacc", C."brefer", C."sparnm_c", C."sclinm_c",
    C."saccow_c", C."sbankn_c", C."saccnb", C."sregnm_c", C."sracct", C."srgacc",
    C."srefer", C."tradenum", C."msg_id", C."create_time", C."cancel_time", C."seller_id",
    C."seller_sch_id", C."seller_bacc_id", C."seller_dacc_id", C."buyer_id", C."buyer_sch_id", C."buyer_bacc_id",
    C."buyer_dacc_id", C."offer_sign", C."accept_sign", A."bladdr", A."baddrs", A."bsurad",
    A."bsurla", A."sladdr", A."saddrs", A."ssurad", A."ssurla", B."bclagr",
    B."bbinfo", B."bparnm_n", B."bclinm_n", B."baccow_n", B."bbankn_n", B."bregnm_n",
    B."bclist", S."sclagr", S."sbinfo", S."sparnm_n", S."sclinm_n", S."saccow_n",
    S."sbankn_n", S."sregnm_n", S."sclist", O."comments", O."tr_deldat", O."cc_status",
    O."cc_status_time", O."cc_dealpr", O."brgdoc", O."brgagr", O."srgdoc", O."srgagr",
    G."gadd", G."gmeasure", G."gnds", G."gndss", G."gsettyp", G."gprop",
    G."dpers", G."daddr", G."ttrans", G."dpoint", G."spoint", G."dstat_c",
    G."dstat_n", G."sstat_c", G."sstat_n", G."bstat_c", G."bstat_n", G."bregnn",
    G."sregnn", G."mbank_c", G."mbank_n", G."mbanks_c", G."mbankacc", G."dpayc",
    G."bfname", G."bpost", G."bdoc", G."sfname", G."spost", G."sdoc"
  FROM "agrhistory" C
    LEFT JOIN "addresshistory" A ON A."agrnum" = C."agrnum"
    LEFT JOIN "buyerhistory" B ON B."agrnum" = C."agrnum"
    LEFT JOIN "sellerhistory" S ON S."agrnum" = C."agrnum"
    LEFT JOIN "optionhistory" O ON O."agrnum" = C."agrnum"
    LEFT JOIN "goodshistory" G ON G."agrnum" = C."agrnum"
GO
CREATE FUNCTION "agreementhistory_write"() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO "agrhistory" ("agrnum", "agrtype", "status", "vernum", "issuec", "unitsn", "unitpr", "dealpr", "trdcur", "paycur", "bzulcd", "szulcd", "paydat_d", "paydat_t", "payfro", "deldat_d", "deldat_t", "delfro", "sgnter", "agrtime", "time", "modify_time", "incoming", "trade_moment", "regist_c", "cc_state", "icon", "bexec", "sexec", "bclicd", "sclicd", "a_status", "a_id", "a_flag", "a_count", "request", "settyp", "regist_n", "regpar", "anotes", "bondpr", "accint", "sur_flag", "bparnm_c", "bclinm_c", "baccow_c", "bbankn_c", "baccnb", "bregnm_c", "bracct", "brgacc", "brefer", "sparnm_c", "sclinm_c", "saccow_c", "sbankn_c", "saccnb", "sregnm_c", "sracct", "srgacc", "srefer", "tradenum", "msg_id", "create_time", "cancel_time", "seller_id", "seller_sch_id", "seller_bacc_id", "seller_dacc_id", "buyer_id", "buyer_sch_id", "buyer_bacc_id", "buyer_dacc_id", "offer_sign", "accept_sign")
      VALUES (NEW."agrnum", NEW."agrtype", NEW."status", NEW."vernum", NEW."issuec", NEW."unitsn", NEW."unitpr", NEW."dealpr", NEW."trdcur", NEW."paycur", NEW."bzulcd", NEW."szulcd", NEW."paydat_d", NEW."paydat_t", NEW."payfro", NEW."deldat_d", NEW."deldat_t", NEW."delfro", NEW."sgnter", NEW."agrtime", NEW."time", NEW."modify_time", NEW."incoming", NEW."trade_moment", NEW."regist_c", NEW."cc_state", NEW."icon", NEW."bexec", NEW."sexec", NEW."bclicd", NEW."sclicd", NEW."a_status", NEW."a_id", NEW."a_flag", NEW."a_count", NEW."request", NEW."settyp", NEW."regist_n", NEW."regpar", NEW."anotes", NEW."bondpr", NEW."accint", NEW."sur_flag", NEW."bparnm_c", NEW."bclinm_c", NEW."baccow_c", NEW."bbankn_c", NEW."baccnb", NEW."bregnm_c", NEW."bracct", NEW."brgacc", NEW."brefer", NEW."sparnm_c", NEW."sclinm_c", NEW."saccow_c", NEW."sbankn_c", NEW."saccnb", NEW."sregnm_c", NEW."sracct", NEW."srgacc", NEW."srefer", NEW."tradenum", NEW."msg_id", NEW."create_time", NEW."cancel_time", NEW."seller_id", NEW."seller_sch_id", NEW."seller_bacc_id", NEW."seller_dacc_id", NEW."buyer_id", NEW."buyer_sch_id", NEW."buyer_bacc_id", NEW."buyer_dacc_id", NEW."offer_sign", NEW."accept_sign");
    INSERT INTO "addresshistory" ("agrnum", "bladdr", "baddrs", "bsurad", "bsurla", "sladdr", "saddrs", "ssurad", "ssurla")
      VALUES (NEW."agrnum", NEW."bladdr", NEW."baddrs", NEW."bsurad", NEW."bsurla", NEW."sladdr", NEW."saddrs", NEW."ssurad", NEW."ssurla");
    INSERT INTO "buyerhistory" ("agrnum", "bclagr", "bbinfo", "bparnm_n", "bclinm_n", "baccow_n", "bbankn_n", "bregnm_n", "bclist")
      VALUES (NEW."agrnum", NEW."bclagr", NEW."bbinfo", NEW."bparnm_n", NEW."bclinm_n", NEW."baccow_n", NEW."bbankn_n", NEW."bregnm_n", NEW."bclist");
    INSERT INTO "sellerhistory" ("agrnum", "sclagr", "sbinfo", "sparnm_n", "sclinm_n", "saccow_n", "sbankn_n", "sregnm_n", "sclist")
      VALUES (NEW."agrnum", NEW."sclagr", NEW."sbinfo", NEW."sparnm_n", NEW."sclinm_n", NEW."saccow_n", NEW."sbankn_n", NEW."sregnm_n", NEW."sclist");
    INSERT INTO "optionhistory" ("agrnum", "comments", "tr_deldat", "cc_status", "cc_status_time", "cc_dealpr", "brgdoc", "brgagr", "srgdoc", "srgagr")
      VALUES (NEW."agrnum", NEW."comments", NEW."tr_deldat", NEW."cc_status", NEW."cc_status_time", NEW."cc_dealpr", NEW."brgdoc", NEW."brgagr", NEW."srgdoc", NEW."srgagr");
    INSERT INTO "goodshistory" ("agrnum", "gadd", "gmeasure", "gnds", "gndss", "gsettyp", "gprop", "dpers", "daddr", "ttrans", "dpoint", "spoint", "dstat_c", "dstat_n", "sstat_c", "sstat_n", "bstat_c", "bstat_n", "bregnn", "sregnn", "mbank_c", "mbank_n", "mbanks_c", "mbankacc", "dpayc", "bfname", "bpost", "bdoc", "sfname", "spost", "sdoc")
      VALUES (NEW."agrnum", NEW."gadd", NEW."gmeasure", NEW."gnds", NEW."gndss", NEW."gsettyp", NEW."gprop", NEW."dpers", NEW."daddr", NEW."ttrans", NEW."dpoint", NEW."spoint", NEW."dstat_c", NEW."dstat_n", NEW."sstat_c", NEW."sstat_n", NEW."bstat_c", NEW."bstat_n", NEW."bregnn", NEW."sregnn", NEW."mbank_c", NEW."mbank_n", NEW."mbanks_c", NEW."mbankacc", NEW."dpayc", NEW."bfname", NEW."bpost", NEW."bdoc", NEW."sfname", NEW."spost", NEW."sdoc");
    RETURN NEW;
  ELSIF TG_OP = 'UPDATE' THEN
    UPDATE "agrhistory" SET "agrnum" = NEW."agrnum", "agrtype" = NEW."agrtype", "status" = NEW."status", "vernum" = NEW."vernum", "issuec" = NEW."issuec", "unitsn" = NEW."unitsn", "unitpr" = NEW."unitpr", "dealpr" = NEW."dealpr", "trdcur" = NEW."trdcur", "paycur" = NEW."paycur", "bzulcd" = NEW."bzulcd", "szulcd" = NEW."szulcd", "paydat_d" = NEW."paydat_d", "paydat_t" = NEW."paydat_t", "payfro" = NEW."payfro", "deldat_d" = NEW."deldat_d", "deldat_t" = NEW."deldat_t", "delfro" = NEW."delfro", "sgnter" = NEW."sgnter", "agrtime" = NEW."agrtime", "time" = NEW."time", "modify_time" = NEW."modify_time", "incoming" = NEW."incoming", "trade_moment" = NEW."trade_moment", "regist_c" = NEW."regist_c", "cc_state" = NEW."cc_state", "icon" = NEW."icon", "bexec" = NEW."bexec", "sexec" = NEW."sexec", "bclicd" = NEW."bclicd", "sclicd" = NEW."sclicd", "a_status" = NEW."a_status", "a_id" = NEW."a_id", "a_flag" = NEW."a_flag", "a_count" = NEW."a_count", "request" = NEW."request", "settyp" = NEW."settyp", "regist_n" = NEW."regist_n", "regpar" = NEW."regpar", "anotes" = NEW."anotes", "bondpr" = NEW."bondpr", "accint" = NEW."accint", "sur_flag" = NEW."sur_flag", "bparnm_c" = NEW."bparnm_c", "bclinm_c" = NEW."bclinm_c", "baccow_c" = NEW."baccow_c", "bbankn_c" = NEW."bbankn_c", "baccnb" = NEW."baccnb", "bregnm_c" = NEW."bregnm_c", "bracct" = NEW."bracct", "brgacc" = NEW."brgacc", "brefer" = NEW."brefer", "sparnm_c" = NEW."sparnm_c", "sclinm_c" = NEW."sclinm_c", "saccow_c" = NEW."saccow_c", "sbankn_c" = NEW."sbankn_c", "saccnb" = NEW."saccnb", "sregnm_c" = NEW."sregnm_c", "sracct" = NEW."sracct", "srgacc" = NEW."srgacc", "srefer" = NEW."srefer", "tradenum" = NEW."tradenum", "msg_id" = NEW."msg_id", "create_time" = NEW."create_time", "cancel_time" = NEW."cancel_time", "seller_id" = NEW."seller_id", "seller_sch_id" = NEW."seller_sch_id", "seller_bacc_id" = NEW."seller_bacc_id", "seller_dacc_id" = NEW."seller_dacc_id", "buyer_id" = NEW."buyer_id", "buyer_sch_id" = NEW."buyer_sch_id", "buyer_bacc_id" = NEW."buyer_bacc_id", "buyer_dacc_id" = NEW."buyer_dacc_id", "offer_sign" = NEW."offer_sign", "accept_sign" = NEW."accept_sign"
      WHERE "agrnum" = OLD."agrnum";
    IF NOT FOUND THEN RETURN NULL; END IF;
    UPDATE "addresshistory" SET "agrnum" = NEW."agrnum", "bladdr" = NEW."bladdr", "baddrs" = NEW."baddrs", "bsurad" = NEW."bsurad", "bsurla" = NEW."bsurla", "sladdr" = NEW."sladdr", "saddrs" = NEW."saddrs", "ssurad" = NEW."ssurad", "ssurla" = NEW."ssurla"
      WHERE "agrnum" = OLD."agrnum";
    IF NOT FOUND THEN
      INSERT INTO "addresshistory" ("agrnum", "bladdr", "baddrs", "bsurad", "bsurla", "sladdr", "saddrs", "ssurad", "ssurla")
        VALUES (NEW."agrnum", NEW."bladdr", NEW."baddrs", NEW."bsurad", NEW."bsurla", NEW."sladdr", NEW."saddrs", NEW."ssurad", NEW."ssurla");
    END IF;
    UPDATE "buyerhistory" SET "agrnum" = NEW."agrnum", "bclagr" = NEW."bclagr", "bbinfo" = NEW."bbinfo", "bparnm_n" = NEW."bparnm_n", "bclinm_n" = NEW."bclinm_n", "baccow_n" = NEW."baccow_n", "bbankn_n" = NEW."bbankn_n", "bregnm_n" = NEW."bregnm_n", "bclist" = NEW."bclist"
      WHERE "agrnum" = OLD."agrnum";
    IF NOT FOUND THEN
      INSERT INTO "buyerhistory" ("agrnum", "bclagr", "bbinfo", "bparnm_n", "bclinm_n", "baccow_n", "bbankn_n", "bregnm_n", "bclist")
        VALUES (NEW."agrnum", NEW."bclagr", NEW."bbinfo", NEW."bparnm_n", NEW."bclinm_n", NEW."baccow_n", NEW."bbankn_n", NEW."bregnm_n", NEW."bclist");
    END IF;
    UPDATE "sellerhistory" SET "agrnum" = NEW."agrnum", "sclagr" = NEW."sclagr", "sbinfo" = NEW."sbinfo", "sparnm_n" = NEW."sparnm_n", "sclinm_n" = NEW."sclinm_n", "saccow_n" = NEW."saccow_n", "sbankn_n" = NEW."sbankn_n", "sregnm_n" = NEW."sregnm_n", "sclist" = NEW."sclist"
      WHERE "agrnum" = OLD."agrnum";
    IF NOT FOUND THEN
      INSERT INTO "sellerhistory" ("agrnum", "sclagr", "sbinfo", "sparnm_n", "sclinm_n", "saccow_n", "sbankn_n", "sregnm_n", "sclist")
        VALUES (NEW."agrnum", NEW."sclagr", NEW."sbinfo", NEW."sparnm_n", NEW."sclinm_n", NEW."saccow_n", NEW."sbankn_n", NEW."sregnm_n", NEW."sclist");
    END IF;
    UPDATE "optionhistory" SET "agrnum" = NEW."agrnum", "comments" = NEW."comments", "tr_deldat" = NEW."tr_deldat", "cc_status" = NEW."cc_status", "cc_status_time" = NEW."cc_status_time", "cc_dealpr" = NEW."cc_dealpr", "brgdoc" = NEW."brgdoc", "brgagr" = NEW."brgagr", "srgdoc" = NEW."srgdoc", "srgagr" = NEW."srgagr"
      WHERE "agrnum" = OLD."agrnum";
    IF NOT FOUND THEN
      INSERT INTO "optionhistory" ("agrnum", "comments", "tr_deldat", "cc_status", "cc_status_time", "cc_dealpr", "brgdoc", "brgagr", "srgdoc", "srgagr")
        VALUES (NEW."agrnum", NEW."comments", NEW."tr_deldat", NEW."cc_status", NEW."cc_status_time", NEW."cc_dealpr", NEW."brgdoc", NEW."brgagr", NEW."srgdoc", NEW."srgagr");
    END IF;
    UPDATE "goodshistory" SET "agrnum" = NEW."agrnum", "gadd" = NEW."gadd", "gmeasure" = NEW."gmeasure", "gnds" = NEW."gnds", "gndss" = NEW."gndss", "gsettyp" = NEW."gsettyp", "gprop" = NEW."gprop", "dpers" = NEW."dpers", "daddr" = NEW."daddr", "ttrans" = NEW."ttrans", "dpoint" = NEW."dpoint", "spoint" = NEW."spoint", "dstat_c" = NEW."dstat_c", "dstat_n" = NEW."dstat_n", "sstat_c" = NEW."sstat_c", "sstat_n" = NEW."sstat_n", "bstat_c" = NEW."bstat_c", "bstat_n" = NEW."bstat_n", "bregnn" = NEW."bregnn", "sregnn" = NEW."sregnn", "mbank_c" = NEW."mbank_c", "mbank_n" = NEW."mbank_n", "mbanks_c" = NEW."mbanks_c", "mbankacc" = NEW."mbankacc", "dpayc" = NEW."dpayc", "bfname" = NEW."bfname", "bpost" = NEW."bpost", "bdoc" = NEW."bdoc", "sfname" = NEW."sfname", "spost" = NEW."spost", "sdoc" = NEW."sdoc"
      WHERE "agrnum" = OLD."agrnum";
    IF NOT FOUND THEN
      INSERT INTO "goodshistory" ("agrnum", "gadd", "gmeasure", "gnds", "gndss", "gsettyp", "gprop", "dpers", "daddr", "ttrans", "dpoint", "spoint", "dstat_c", "dstat_n", "sstat_c", "sstat_n", "bstat_c", "bstat_n", "bregnn", "sregnn", "mbank_c", "mbank_n", "mbanks_c", "mbankacc", "dpayc", "bfname", "bpost", "bdoc", "sfname", "spost", "sdoc")
        VALUES (NEW."agrnum", NEW."gadd", NEW."gmeasure", NEW."gnds", NEW."gndss", NEW."gsettyp", NEW."gprop", NEW."dpers", NEW."daddr", NEW."ttrans", NEW."dpoint", NEW."spoint", NEW."dstat_c", NEW."dstat_n", NEW."sstat_c", NEW."sstat_n", NEW."bstat_c", NEW."bstat_n", NEW."bregnn", NEW."sregnn", NEW."mbank_c", NEW."mbank_n", NEW."mbanks_c", NEW."mbankacc", NEW."dpayc", NEW."bfname", NEW."bpost", NEW."bdoc", NEW."sfname", NEW."spost", NEW."sdoc");
    END IF;
    RETURN NEW;
  ELSE
    DELETE FROM "goodshistory" WHERE "agrnum" = OLD."agrnum";
    DELETE FROM "optionhistory" WHERE "agrnum" = OLD."agrnum";
    DELETE FROM "sellerhistory" WHERE "agrnum" = OLD."agrnum";
    DELETE FROM "buyerhistory" WHERE "agrnum" = OLD."agrnum";
    DELETE FROM "addresshistory" WHERE "agrnum" = OLD."agrnum";
    DELETE FROM "agrhistory" WHERE "agrnum" = OLD."agrnum";
    RETURN OLD;
  END IF;
END
$$
GO
CREATE TRIGGER "agreementhistory_write" INSTEAD OF INSERT OR UPDATE OR DELETE ON "agreementhistory"
  FOR EACH ROW EXECUTE FUNCTION "agreementhistory_write"()
GO
CREATE VIEW "amendmenthistory" AS
  SELECT
    C."amdnum", C."agrnum", C."agrtype", C."amdtag", C."initiator", C."status",
    C."unitsn", C."unitpr", C."dealpr", C."trdcur", C."paycur", C."paydat_d",
    C."paydat_t", C."payfro", C."deldat_d", C."deldat_t", C."delfro", C."modify_time",
    C."incoming", C."regist_c", C."bclicd", C."sclicd", C."request", C."settyp",
    C."regist_n", C."regpar", C."anotes", C."bondpr", C."accint", C."baccow_c",
    C."bbankn_c", C."baccnb", C."bregnm_c", C."bracct", C."brgacc", C."brefer",
    C."saccow_c", C."sbankn_c", C."saccnb", C."sregnm_c", C."sracct", C."srgacc",
    C."srefer", C."msg_id", C."create_time", C."seller_sch_id", C."seller_bacc_id", C."seller_dacc_id",
    C."buyer_sch_id", C."buyer_bacc_id", C."buyer_dacc_id", C."offer_sign", C."accept_sign", A."bladdr",
    A."baddrs", A."sladdr", A."saddrs", B."bclagr", B."bbinfo", B."baccow_n",
    B."bbankn_n", B."bregnm_n", B."bclist", S."sclagr", S."sbinfo", S."saccow_n",
    S."sbankn_n", S."sregnm_n", S."sclist", O."brgdoc", O."brgagr", O."srgdoc",
    O."srgagr", G."gadd", G."gmeasure", G."gnds", G."gndss", G."gsettyp",
    G."gprop", G."dpers", G."daddr", G."ttrans", G."dpoint", G."spoint",
    G."dstat_c", G."dstat_n", G."sstat_c", G."sstat_n", G."bstat_c", G."bstat_n",
    G."bregnn", G."sregnn", G."mbank_c", G."mbank_n", G."mbanks_c", G."mbankacc",
    G."dpayc", G."bfname", G."bpost", G."bdoc", G."sfname", G."spost",
    G."sdoc"
  FROM "amdagrhistory" C
    LEFT JOIN "amdaddresshistory" A ON A."amdnum" = C."amdnum"
    LEFT JOIN "amdbuyerhistory" B ON B."amdnum" = C."amdnum"
    LEFT JOIN "amdsellerhistory" S ON S."amdnum" = C."amdnum"
    LEFT JOIN "amdoptionhistory" O ON O."amdnum" = C."amdnum"
    LEFT JOIN "amdgoodshistory" G ON G."amdnum" = C."amdnum"
GO
CREATE FUNCTION "amendmenthistory_write"() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO "amdagrhistory" ("amdnum", "agrnum", "agrtype", "amdtag", "initiator", "status", "unitsn", "unitpr", "dealpr", "trdcur", "paycur", "paydat_d", "paydat_t", "payfro", "deldat_d", "deldat_t", "delfro", "modify_time", "incoming", "regist_c", "bclicd", "sclicd", "request", "settyp", "regist_n", "regpar", "anotes", "bondpr", "accint", "baccow_c", "bbankn_c", "baccnb", "bregnm_c", "bracct", "brgacc", "brefer", "saccow_c", "sbankn_c", "saccnb", "sregnm_c", "sracct", "srgacc", "srefer", "msg_id", "create_time", "seller_sch_id", "seller_bacc_id", "seller_dacc_id", "buyer_sch_id", "buyer_bacc_id", "buyer_dacc_id", "offer_sign", "accept_sign")
      VALUES (NEW."amdnum", NEW."agrnum", NEW."agrtype", NEW."amdtag", NEW."initiator", NEW."status", NEW."unitsn", NEW."unitpr", NEW."dealpr", NEW."trdcur", NEW."paycur", NEW."paydat_d", NEW."paydat_t", NEW."payfro", NEW."deldat_d", NEW."deldat_t", NEW."delfro", NEW."modify_time", NEW."incoming", NEW."regist_c", NEW."bclicd", NEW."sclicd", NEW."request", NEW."settyp", NEW."regist_n", NEW."regpar", NEW."anotes", NEW."bondpr", NEW."accint", NEW."baccow_c", NEW."bbankn_c", NEW."baccnb", NEW."bregnm_c", NEW."bracct", NEW."brgacc", NEW."brefer", NEW."saccow_c", NEW."sbankn_c", NEW."saccnb", NEW."sregnm_c", NEW."sracct", NEW."srgacc", NEW."srefer", NEW."msg_id", NEW."create_time", NEW."seller_sch_id", NEW."seller_bacc_id", NEW."seller_dacc_id", NEW."buyer_sch_id", NEW."buyer_bacc_id", NEW."buyer_dacc_id", NEW."offer_sign", NEW."accept_sign");
    INSERT INTO "amdaddresshistory" ("amdnum", "bladdr", "baddrs", "sladdr", "saddrs")
      VALUES (NEW."amdnum", NEW."bladdr", NEW."baddrs", NEW."sladdr", NEW."saddrs");
    INSERT INTO "amdbuyerhistory" ("amdnum", "bclagr", "bbinfo", "baccow_n", "bbankn_n", "bregnm_n", "bclist")
      VALUES (NEW."amdnum", NEW."bclagr", NEW."bbinfo", NEW."baccow_n", NEW."bbankn_n", NEW."bregnm_n", NEW."bclist");
    INSERT INTO "amdsellerhistory" ("amdnum", "sclagr", "sbinfo", "saccow_n", "sbankn_n", "sregnm_n", "sclist")
      VALUES (NEW."amdnum", NEW."sclagr", NEW."sbinfo", NEW."saccow_n", NEW."sbankn_n", NEW."sregnm_n", NEW."sclist");
    INSERT INTO "amdoptionhistory" ("amdnum", "brgdoc", "brgagr", "srgdoc", "srgagr")
      VALUES (NEW."amdnum", NEW."brgdoc", NEW."brgagr", NEW."srgdoc", NEW."srgagr");
    INSERT INTO "amdgoodshistory" ("amdnum", "gadd", "gmeasure", "gnds", "gndss", "gsettyp", "gprop", "dpers", "daddr", "ttrans", "dpoint", "spoint", "dstat_c", "dstat_n", "sstat_c", "sstat_n", "bstat_c", "bstat_n", "bregnn", "sregnn", "mbank_c", "mbank_n", "mbanks_c", "mbankacc", "dpayc", "bfname", "bpost", "bdoc", "sfname", "spost", "sdoc")
      VALUES (NEW."amdnum", NEW."gadd", NEW."gmeasure", NEW."gnds", NEW."gndss", NEW."gsettyp", NEW."gprop", NEW."dpers", NEW."daddr", NEW."ttrans", NEW."dpoint", NEW."spoint", NEW."dstat_c", NEW."dstat_n", NEW."sstat_c", NEW."sstat_n", NEW."bstat_c", NEW."bstat_n", NEW."bregnn", NEW."sregnn", NEW."mbank_c", NEW."mbank_n", NEW."mbanks_c", NEW."mbankacc", NEW."dpayc", NEW."bfname", NEW."bpost", NEW."bdoc", NEW."sfname", NEW."spost", NEW."sdoc");
    RETURN NEW;
  ELSIF TG_OP = 'UPDATE' THEN
    UPDATE "amdagrhistory" SET "amdnum" = NEW."amdnum", "agrnum" = NEW."agrnum", "agrtype" = NEW."agrtype", "amdtag" = NEW."amdtag", "initiator" = NEW."initiator", "status" = NEW."status", "unitsn" = NEW."unitsn", "unitpr" = NEW."unitpr", "dealpr" = NEW."dealpr", "trdcur" = NEW."trdcur", "paycur" = NEW."paycur", "paydat_d" = NEW."paydat_d", "paydat_t" = NEW."paydat_t", "payfro" = NEW."payfro", "deldat_d" = NEW."deldat_d", "deldat_t" = NEW."deldat_t", "delfro" = NEW."delfro", "modify_time" = NEW."modify_time", "incoming" = NEW."incoming", "regist_c" = NEW."regist_c", "bclicd" = NEW."bclicd", "sclicd" = NEW."sclicd", "request" = NEW."request", "settyp" = NEW."settyp", "regist_n" = NEW."regist_n", "regpar" = NEW."regpar", "anotes" = NEW."anotes", "bondpr" = NEW."bondpr", "accint" = NEW."accint", "baccow_c" = NEW."baccow_c", "bbankn_c" = NEW."bbankn_c", "baccnb" = NEW."baccnb", "bregnm_c" = NEW."bregnm_c", "bracct" = NEW."bracct", "brgacc" = NEW."brgacc", "brefer" = NEW."brefer", "saccow_c" = NEW."saccow_c", "sbankn_c" = NEW."sbankn_c", "saccnb" = NEW."saccnb", "sregnm_c" = NEW."sregnm_c", "sracct" = NEW."sracct", "srgacc" = NEW."srgacc", "srefer" = NEW."srefer", "msg_id" = NEW."msg_id", "create_time" = NEW."create_time", "seller_sch_id" = NEW."seller_sch_id", "seller_bacc_id" = NEW."seller_bacc_id", "seller_dacc_id" = NEW."seller_dacc_id", "buyer_sch_id" = NEW."buyer_sch_id", "buyer_bacc_id" = NEW."buyer_bacc_id", "buyer_dacc_id" = NEW."buyer_dacc_id", "offer_sign" = NEW."offer_sign", "accept_sign" = NEW."accept_sign"
      WHERE "amdnum" = OLD."amdnum";
    IF NOT FOUND THEN RETURN NULL; END IF;
    UPDATE "amdaddresshistory" SET "amdnum" = NEW."amdnum", "bladdr" = NEW."bladdr", "baddrs" = NEW."baddrs", "sladdr" = NEW."sladdr", "saddrs" = NEW."saddrs"
      WHERE "amdnum" = OLD."amdnum";
    IF NOT FOUND THEN
      INSERT INTO "amdaddresshistory" ("amdnum", "bladdr", "baddrs", "sladdr", "saddrs")
        VALUES (NEW."amdnum", NEW."bladdr", NEW."baddrs", NEW."sladdr", NEW."saddrs");
    END IF;
    UPDATE "amdbuyerhistory" SET "amdnum" = NEW."amdnum", "bclagr" = NEW."bclagr", "bbinfo" = NEW."bbinfo", "baccow_n" = NEW."baccow_n", "bbankn_n" = NEW."bbankn_n", "bregnm_n" = NEW."bregnm_n", "bclist" = NEW."bclist"
      WHERE "amdnum" = OLD."amdnum";
    IF NOT FOUND THEN
      INSERT INTO "amdbuyerhistory" ("amdnum", "bclagr", "bbinfo", "baccow_n", "bbankn_n", "bregnm_n", "bclist")
        VALUES (NEW."amdnum", NEW."bclagr", NEW."bbinfo", NEW."baccow_n", NEW."bbankn_n", NEW."bregnm_n", NEW."bclist");
    END IF;
    UPDATE "amdsellerhistory" SET "amdnum" = NEW."amdnum", "sclagr" = NEW."sclagr", "sbinfo" = NEW."sbinfo", "saccow_n" = NEW."saccow_n", "sbankn_n" = NEW."sbankn_n", "sregnm_n" = NEW."sregnm_n", "sclist" = NEW."sclist"
      WHERE "amdnum" = OLD."amdnum";
    IF NOT FOUND THEN
      INSERT INTO "amdsellerhistory" ("amdnum", "sclagr", "sbinfo", "saccow_n", "sbankn_n", "sregnm_n", "sclist")
        VALUES (NEW."amdnum", NEW."sclagr", NEW."sbinfo", NEW."saccow_n", NEW."sbankn_n", NEW."sregnm_n", NEW."sclist");
    END IF;
    UPDATE "amdoptionhistory" SET "amdnum" = NEW."amdnum", "brgdoc" = NEW."brgdoc", "brgagr" = NEW."brgagr", "srgdoc" = NEW."srgdoc", "srgagr" = NEW."srgagr"
      WHERE "amdnum" = OLD."amdnum";
    IF NOT FOUND THEN
      INSERT INTO "amdoptionhistory" ("amdnum", "brgdoc", "brgagr", "srgdoc", "srgagr")
        VALUES (NEW."amdnum", NEW."brgdoc", NEW."brgagr", NEW."srgdoc", NEW."srgagr");
    END IF;
    UPDATE "amdgoodshistory" SET "amdnum" = NEW."amdnum", "gadd" = NEW."gadd", "gmeasure" = NEW."gmeasure", "gnds" = NEW."gnds", "gndss" = NEW."gndss", "gsettyp" = NEW."gsettyp", "gprop" = NEW."gprop", "dpers" = NEW."dpers", "daddr" = NEW."daddr", "ttrans" = NEW."ttrans", "dpoint" = NEW."dpoint", "spoint" = NEW."spoint", "dstat_c" = NEW."dstat_c", "dstat_n" = NEW."dstat_n", "sstat_c" = NEW."sstat_c", "sstat_n" = NEW."sstat_n", "bstat_c" = NEW."bstat_c", "bstat_n" = NEW."bstat_n", "bregnn" = NEW."bregnn", "sregnn" = NEW."sregnn", "mbank_c" = NEW."mbank_c", "mbank_n" = NEW."mbank_n", "mbanks_c" = NEW."mbanks_c", "mbankacc" = NEW."mbankacc", "dpayc" = NEW."dpayc", "bfname" = NEW."bfname", "bpost" = NEW."bpost", "bdoc" = NEW."bdoc", "sfname" = NEW."sfname", "spost" = NEW."spost", "sdoc" = NEW."sdoc"
      WHERE "amdnum" = OLD."amdnum";
    IF NOT FOUND THEN
      INSERT INTO "amdgoodshistory" ("amdnum", "gadd", "gmeasure", "gnds", "gndss", "gsettyp", "gprop", "dpers", "daddr", "ttrans", "dpoint", "spoint", "dstat_c", "dstat_n", "sstat_c", "sstat_n", "bstat_c", "bstat_n", "bregnn", "sregnn", "mbank_c", "mbank_n", "mbanks_c", "mbankacc", "dpayc", "bfname", "bpost", "bdoc", "sfname", "spost", "sdoc")
        VALUES (NEW."amdnum", NEW."gadd", NEW."gmeasure", NEW."gnds", NEW."gndss", NEW."gsettyp", NEW."gprop", NEW."dpers", NEW."daddr", NEW."ttrans", NEW."dpoint", NEW."spoint", NEW."dstat_c", NEW."dstat_n", NEW."sstat_c", NEW."sstat_n", NEW."bstat_c", NEW."bstat_n", NEW."bregnn", NEW."sregnn", NEW."mbank_c", NEW."mbank_n", NEW."mbanks_c", NEW."mbankacc", NEW."dpayc", NEW."bfname", NEW."bpost", NEW."bdoc", NEW."sfname", NEW."spost", NEW."sdoc");
    END IF;
    RETURN NEW;
  ELSE
    DELETE FROM "amdgoodshistory" WHERE "amdnum" = OLD."amdnum";
    DELETE FROM "amdoptionhistory" WHERE "amdnum" = OLD."amdnum";
    DELETE FROM "amdsellerhistory" WHERE "amdnum" = OLD."amdnum";
    DELETE FROM "amdbuyerhistory" WHERE "amdnum" = OLD."amdnum";
    DELETE FROM "amdaddresshistory" WHERE "amdnum" = OLD."amdnum";
    DELETE FROM "amdagrhistory" WHERE "amdnum" = OLD."amdnum";
    RETURN OLD;
  END IF;
END
$$
GO
CREATE TRIGGER "amendmenthistory_write" INSTEAD OF INSERT OR UPDATE OR DELETE ON "amendmenthistory"
  FOR EACH ROW EXECUTE FUNCTION "amendmenthistory_write"()
GO

-- Version.
INSERT INTO "archsystem" ("name", "value") VALUES
  ('major', '3'),
  ('minor', '15')
GO
