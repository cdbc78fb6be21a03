-- The database file delivered beside the executable (kwdba.dat).
-- The build keys it with the database password; the program never creates
-- the file. The file's version is kept in user_version: a file of an earlier
-- version gets the tables added since when it is opened (SchemaUpgrade.cpp,
-- which repeats every table added after version 1).

PRAGMA user_version = 7;

-- Auto-rating settings, one row per shop account plus the "Public" row
-- that holds the defaults for accounts without a row of their own.
-- UserName compares exactly (binary collation): an account name is stored
-- as captured, so two written forms of one name are two rows.
CREATE TABLE users (
  ID          INTEGER PRIMARY KEY,
  UserName    TEXT,
  AutoComment BOOLEAN,
  CommentType INTEGER,
  CommentText TEXT
);

CREATE INDEX users_UserName ON users (UserName);

INSERT INTO users (UserName, AutoComment, CommentType, CommentText)
VALUES ('Public', 0, 1, '感谢您的光临，祝您购物愉快，欢迎再次惠顾！');

-- The local copy of the shop's items of the latest listing.
-- PostTime is text "yyyy-MM-dd hh:mm:ss".
CREATE TABLE SellerItems (
  ID             INTEGER PRIMARY KEY,
  ItemID         TEXT,
  ItemName       TEXT,
  ItemURL        TEXT,
  Price          REAL,
  Stock          INTEGER,
  SellCount      INTEGER,
  PostTime       DATETIME,
  ShangJiaBianMa TEXT,
  SellerName     TEXT,
  SellerID       TEXT,
  NodeIndex      INTEGER
);

-- The grouping mode looks stored rows up by title while a listing runs; a
-- plain listing drops the index and the grouping mode builds it again.
CREATE INDEX SellerItems_ItemName ON SellerItems (ItemName);

-- The seller's limits for price edits, one row per shop account; an
-- account without a row has the defaults (50 percent, no floor).
CREATE TABLE PriceLimits (
  ID               INTEGER PRIMARY KEY,
  UserName         TEXT,
  MaxChangePercent REAL,
  FloorOn          BOOLEAN,
  FloorMargin      REAL,
  MarginInPercent  BOOLEAN
);

-- The prices of each price job, saved before its first request, so the
-- last job can be undone. JobTime is text "yyyy-MM-dd hh:mm:ss"; a job
-- undone has Undone = 1 on all its rows.
CREATE TABLE PriceJobs (
  ID       INTEGER PRIMARY KEY,
  JobID    INTEGER,
  UserName TEXT,
  JobTime  DATETIME,
  ItemID   TEXT,
  OldPrice REAL,
  NewPrice REAL,
  Undone   BOOLEAN
);

CREATE INDEX PriceJobs_JobID ON PriceJobs (JobID);

-- Every rating the rating worker tried, per account: when, the trade, the
-- buyer, the text posted, what the marketplace answered, and whether the
-- trade then left the waiting list (1 or 0; NULL until a later read of the
-- list tells). RateTime is text "yyyy-MM-dd hh:mm:ss".
CREATE TABLE RatingRecords (
  ID        INTEGER PRIMARY KEY,
  UserName  TEXT,
  RateTime  DATETIME,
  TradeID   TEXT,
  BuyerNick TEXT,
  RateText  TEXT,
  Answer    TEXT,
  LeftList  BOOLEAN
);

CREATE INDEX RatingRecords_UserName ON RatingRecords (UserName, ID);

-- What auto rating leaves alone and how much it does, per account: buyer
-- nicks and trade numbers never rated automatically (one a line), the
-- most ratings a day (0: no limit), and whether the texts are used in turn
-- (0) or at random (1). The texts after the account's first (which is
-- users.CommentText) are in RatingTexts, in the order of Position.
CREATE TABLE RatingRules (
  ID         INTEGER PRIMARY KEY,
  UserName   TEXT,
  SkipBuyers TEXT,
  SkipTrades TEXT,
  DailyLimit INTEGER,
  TextOrder  INTEGER
);

CREATE TABLE RatingTexts (
  ID       INTEGER PRIMARY KEY,
  UserName TEXT,
  Position INTEGER,
  Text     TEXT
);

-- The choices made on the pages, per account, kept while the account's
-- switch "记住上次的设置" is on: Name is the control's name, Value its value
-- as text. The switch is a row of its own (Name "记住上次的设置", Value 1 or
-- 0); an account without that row has it off.
CREATE TABLE RememberedChoices (
  ID       INTEGER PRIMARY KEY,
  UserName TEXT,
  Name     TEXT,
  Value    TEXT
);

CREATE UNIQUE INDEX RememberedChoices_UserName ON RememberedChoices (UserName, Name);

-- The seller's own slots of the shelving plan, per account, in the order of
-- Position: the time of day ("hh:mm:ss"), the job (0 up-shelf, 1 off-shelf),
-- how many items an off-shelf job keeps on sale, and the weekdays it runs
-- on (bit 0 Monday ... bit 6 Sunday). The two daily times of the page are
-- not among them.
CREATE TABLE ShelvingSlots (
  ID         INTEGER PRIMARY KEY,
  UserName   TEXT,
  Position   INTEGER,
  SlotTime   TEXT,
  Job        INTEGER,
  KeepOnSale INTEGER,
  Weekdays   INTEGER
);

CREATE INDEX ShelvingSlots_UserName ON ShelvingSlots (UserName, Position);

-- Every up-shelf and off-shelf job run, per account: when it started and
-- ended (text "yyyy-MM-dd hh:mm:ss"), the job (0 up-shelf, 1 off-shelf),
-- what started it (a button, or a slot of the plan with its time), the
-- list pages read, the items moved, and the job's last line.
CREATE TABLE ShelvingRuns (
  ID         INTEGER PRIMARY KEY,
  UserName   TEXT,
  StartTime  DATETIME,
  EndTime    DATETIME,
  Job        INTEGER,
  Origin     TEXT,
  PagesRead  INTEGER,
  ItemsMoved INTEGER,
  Result     TEXT
);

CREATE INDEX ShelvingRuns_UserName ON ShelvingRuns (UserName, ID);

-- The items on sale and in the warehouse as the list pages showed them to
-- the shelving jobs and the online checks, per account; a row is added only
-- when a count differs from the last one kept (NULL: not seen then).
CREATE TABLE ShelfCounts (
  ID        INTEGER PRIMARY KEY,
  UserName  TEXT,
  SeenAt    DATETIME,
  OnSale    INTEGER,
  Warehouse INTEGER
);

CREATE INDEX ShelfCounts_UserName ON ShelfCounts (UserName, SeenAt);
