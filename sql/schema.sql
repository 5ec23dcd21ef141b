-- Database schema of the gateway (MariaDB 10.11, InnoDB, utf8mb4).
-- Equipment and points, plug-in rows, operator accounts and rights, stored events and
-- measurement history, and the procedure that appends one history sample.
-- Demo data lives in its own file; this one only defines. Loading it again is harmless:
-- tables are created only when absent and the procedure is replaced.
--
-- Conventions: every column NOT NULL with a default unless NULL itself means something
-- (an unhandled event, a missing validity date); time spans that may be negative are
-- signed; texts that come from outside with no length limit are TEXT, so that an
-- over-long text never makes a strict-mode INSERT fail.

SET NAMES utf8mb4;

-- ---------------------------------------------------------------------------------------
-- Equipment and points
-- ---------------------------------------------------------------------------------------

-- One monitored device of a station. communication_drv names the driver plug-in that reads
-- it; the addresses and parameters are the driver's own. The remote-station driver writes
-- its stations' rows itself (equip_addr is then the position within the station, rewritten
-- as a number). `option` holds driver options as JSON text.
CREATE TABLE IF NOT EXISTS equip (
  sta_n                    INT UNSIGNED  NOT NULL,
  equip_no                 INT UNSIGNED  NOT NULL,
  equip_nm                 VARCHAR(255)  NOT NULL DEFAULT '',
  acc_cyc                  INT           NOT NULL DEFAULT 0,   -- step every n-th visit; 0 and 1: every visit
  related_pic              VARCHAR(255)  NOT NULL DEFAULT '',
  proc_advice              VARCHAR(255)  NOT NULL DEFAULT '',
  out_of_contact           VARCHAR(255)  NOT NULL DEFAULT '',
  contacted                VARCHAR(255)  NOT NULL DEFAULT '',
  event_wav                VARCHAR(255)  NOT NULL DEFAULT '',
  communication_drv        VARCHAR(128)  NOT NULL DEFAULT '',
  local_addr               VARCHAR(64)   NOT NULL DEFAULT '',
  remote_addr              VARCHAR(64)   NOT NULL DEFAULT '',
  equip_addr               VARCHAR(64)   NOT NULL DEFAULT '',
  communication_param      VARCHAR(1024) NOT NULL DEFAULT '',
  communication_time_param VARCHAR(255)  NOT NULL DEFAULT '',
  raw_equip_no             INT UNSIGNED  NOT NULL DEFAULT 0,
  `option`                 TEXT          NOT NULL DEFAULT '',
  attrib                   INT UNSIGNED  NOT NULL DEFAULT 0,
  alarm_scheme             INT UNSIGNED  NOT NULL DEFAULT 7,
  val_trait                INT UNSIGNED  NOT NULL DEFAULT 0,   -- bit value 8: guard off
  building_id              INT UNSIGNED  NOT NULL DEFAULT 1,
  floor_id                 INT UNSIGNED  NOT NULL DEFAULT 1,
  bms_area                 VARCHAR(64)   NOT NULL DEFAULT '',
  equiptype_id             INT UNSIGNED  NOT NULL DEFAULT 0,
  equipsubtype_id          INT UNSIGNED  NOT NULL DEFAULT 0,
  PRIMARY KEY (sta_n, equip_no),
  -- a driver loads its rows by station and module; the remote-station driver selects one
  -- station's rows by module, local port and station number
  KEY equip_by_drv (sta_n, communication_drv, local_addr, remote_addr),
  KEY equip_by_nm (equip_nm)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Analog points (YC) of an equipment: value mapping, alarm and restore limits, debounce,
-- event texts, history-curve flag and the command that writes the point. Debounce and
-- repeat times are signed: a negative alarm time means the point is never confirmed by time.
-- main_instruction and minor_instruction are driver data (the remote-station driver keeps
-- the station number and the point's index there; the simulator keeps held values).
CREATE TABLE IF NOT EXISTS ycp (
  sta_n                   INT UNSIGNED NOT NULL,
  equip_no                INT UNSIGNED NOT NULL,
  yc_no                   INT UNSIGNED NOT NULL,
  yc_nm                   VARCHAR(255) NOT NULL DEFAULT '',
  unit                    VARCHAR(32)  NOT NULL DEFAULT '',
  mapping                 INT UNSIGNED NOT NULL DEFAULT 0,   -- boolean
  yc_min                  DOUBLE       NOT NULL DEFAULT 0,
  yc_max                  DOUBLE       NOT NULL DEFAULT 100,
  physic_min              DOUBLE       NOT NULL DEFAULT 0,
  physic_max              DOUBLE       NOT NULL DEFAULT 0,
  val_min                 DOUBLE       NOT NULL DEFAULT 0,
  val_max                 DOUBLE       NOT NULL DEFAULT 0,
  restore_min             DOUBLE       NOT NULL DEFAULT 0,
  restore_max             DOUBLE       NOT NULL DEFAULT 0,
  `precision`             DOUBLE       NOT NULL DEFAULT 0.1,
  safe_bgn                VARCHAR(32)  NOT NULL DEFAULT '',  -- 'Y-M-D h:m:s'; only h:m count
  safe_end                VARCHAR(32)  NOT NULL DEFAULT '',
  alarm_acceptable_time   INT          NOT NULL DEFAULT 0,   -- seconds
  restore_acceptable_time INT          NOT NULL DEFAULT 0,   -- seconds
  alarm_repeat_time       INT          NOT NULL DEFAULT 0,   -- minutes; 0: no repeat
  val_trait               INT UNSIGNED NOT NULL DEFAULT 0,
  enumerate               TEXT         NOT NULL DEFAULT '',  -- JSON {"0":"...","1":"..."}
  main_instruction        VARCHAR(255) NOT NULL DEFAULT '',
  minor_instruction       VARCHAR(255) NOT NULL DEFAULT '',
  lvl_level               INT UNSIGNED NOT NULL DEFAULT 0,
  alarm_scheme            INT UNSIGNED NOT NULL DEFAULT 0,
  outmin_evt              VARCHAR(255) NOT NULL DEFAULT '',
  outmax_evt              VARCHAR(255) NOT NULL DEFAULT '',
  related_pic             VARCHAR(255) NOT NULL DEFAULT '',
  proc_advice             VARCHAR(255) NOT NULL DEFAULT '',
  wave_file               VARCHAR(255) NOT NULL DEFAULT '',
  curve_rcd               INT UNSIGNED NOT NULL DEFAULT 0,   -- boolean
  set_no                  INT UNSIGNED NOT NULL DEFAULT 0,   -- 0: no command writes the point
  building_id             INT UNSIGNED NOT NULL DEFAULT 1,
  floor_id                INT UNSIGNED NOT NULL DEFAULT 1,
  bms_area                VARCHAR(64)  NOT NULL DEFAULT '',
  PRIMARY KEY (sta_n, equip_no, yc_no),
  KEY ycp_by_nm (yc_nm)                                     -- SMS queries name points
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Digital points (YX) of an equipment: levels and texts of the two states, debounce, and
-- the commands that drive the point to 1 (set_no_r) and to 0 (set_no_d).
CREATE TABLE IF NOT EXISTS yxp (
  sta_n                   INT UNSIGNED NOT NULL,
  equip_no                INT UNSIGNED NOT NULL,
  yx_no                   INT UNSIGNED NOT NULL,
  yx_nm                   VARCHAR(255) NOT NULL DEFAULT '',
  inversion               INT UNSIGNED NOT NULL DEFAULT 0,   -- boolean
  alarm_scheme            INT UNSIGNED NOT NULL DEFAULT 0,
  level_d                 INT UNSIGNED NOT NULL DEFAULT 0,   -- level of state 0
  level_r                 INT UNSIGNED NOT NULL DEFAULT 0,   -- level of state 1
  safe_bgn                VARCHAR(32)  NOT NULL DEFAULT '',
  safe_end                VARCHAR(32)  NOT NULL DEFAULT '',
  alarm_acceptable_time   INT          NOT NULL DEFAULT 0,
  restore_acceptable_time INT          NOT NULL DEFAULT 0,
  alarm_repeat_time       INT          NOT NULL DEFAULT 0,
  related_pic             VARCHAR(255) NOT NULL DEFAULT '',
  evt_01                  VARCHAR(255) NOT NULL DEFAULT '',  -- text of the change to 1
  evt_10                  VARCHAR(255) NOT NULL DEFAULT '',  -- text of the change to 0
  main_instruction        VARCHAR(255) NOT NULL DEFAULT '',
  minor_instruction       VARCHAR(255) NOT NULL DEFAULT '',
  proc_advice_r           VARCHAR(255) NOT NULL DEFAULT '',
  proc_advice_d           VARCHAR(255) NOT NULL DEFAULT '',
  wave_file               VARCHAR(255) NOT NULL DEFAULT '',
  initval                 INT UNSIGNED NOT NULL DEFAULT 0,
  val_trait               INT UNSIGNED NOT NULL DEFAULT 0,
  set_no_r                INT UNSIGNED NOT NULL DEFAULT 0,
  set_no_d                INT UNSIGNED NOT NULL DEFAULT 0,
  building_id             INT UNSIGNED NOT NULL DEFAULT 1,
  floor_id                INT UNSIGNED NOT NULL DEFAULT 1,
  bms_area                VARCHAR(64)  NOT NULL DEFAULT '',
  PRIMARY KEY (sta_n, equip_no, yx_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Configured commands of an equipment: what the driver receives (main and minor
-- instruction, value template), whether a command event is stored, and how long the
-- command watch waits for the point to follow. set_type "C" drives a YC, "X" a YX,
-- anything else is an equipment command.
CREATE TABLE IF NOT EXISTS setparm (
  sta_n             INT UNSIGNED  NOT NULL,
  equip_no          INT UNSIGNED  NOT NULL,
  set_no            INT UNSIGNED  NOT NULL,
  set_nm            VARCHAR(255)  NOT NULL DEFAULT '',
  set_type          VARCHAR(8)    NOT NULL DEFAULT 'E',
  main_instruction  VARCHAR(255)  NOT NULL DEFAULT '',
  minor_instruction VARCHAR(255)  NOT NULL DEFAULT '',
  record            INT UNSIGNED  NOT NULL DEFAULT 1,     -- boolean: store a command event
  action            VARCHAR(255)  NOT NULL DEFAULT '',    -- X: "state-1 text/state-0 text"
  value             VARCHAR(1024) NOT NULL DEFAULT '',
  reactive_time     INT UNSIGNED  NOT NULL DEFAULT 8,     -- seconds
  PRIMARY KEY (sta_n, equip_no, set_no),
  KEY setparm_by_nm (set_nm)                              -- SMS and timed tasks name commands
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Floors by building: the remote-station driver puts a floor's name before the area of the
-- equipment it uploads for a station whose pictures live in a folder per station.
CREATE TABLE IF NOT EXISTS bms_floor (
  building_id       INT UNSIGNED  NOT NULL,
  floor_id          INT UNSIGNED  NOT NULL,
  floor_name        VARCHAR(64)   NOT NULL DEFAULT '',
  PRIMARY KEY (building_id, floor_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Linkage rules: a transition of the input (iequip_no, iycyx_no, iycyx_type) sends a
-- command to the target (oequip_no, oycyx_no, oycyx_type) at once or after `delay` ms.
-- The kinds are case-sensitive ("C" fires on alarm, "c" on restore), hence the binary
-- collation. oorder orders the rules of one list. Rules have no identity of their own.
CREATE TABLE IF NOT EXISTS triggers (
  sta_n      INT UNSIGNED NOT NULL,
  iequip_no  INT UNSIGNED NOT NULL,
  iycyx_no   INT UNSIGNED NOT NULL DEFAULT 0,
  iycyx_type VARCHAR(8)   CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'X',
  delay      INT UNSIGNED NOT NULL DEFAULT 0,
  oequip_no  INT UNSIGNED NOT NULL DEFAULT 0,
  oycyx_no   INT UNSIGNED NOT NULL DEFAULT 0,
  oycyx_type VARCHAR(8)   CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'X',
  value      VARCHAR(255) NOT NULL DEFAULT '',
  oorder     INT          NOT NULL DEFAULT 0,
  KEY triggers_by_input (sta_n, iequip_no, iycyx_no, iycyx_type, oorder)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The stations of the gateway by name: an SMS may name a point as "<sta_nm>_<point>".
CREATE TABLE IF NOT EXISTS workstation (
  sta_n  INT UNSIGNED NOT NULL,
  sta_nm VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (sta_n),
  KEY workstation_by_nm (sta_nm)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------
-- Remote stations
-- ---------------------------------------------------------------------------------------

-- One remote station that reports to the gateway over UDP (subsidiaryno = the station's
-- number, remote_addr of its equip rows). varprefix is put before the station's names and
-- texts, eqpnoinc added to its equipment numbers; the synchronisation mode ("UP", "DOWN",
-- "DUAL", "MANUAL") and grade ("NORMAL", "STRONG") are compared exactly, anything else means
-- none and weak; cfgsynchrmin is the least number of minutes between two synchronisations;
-- after maxsilentsec seconds without data the station's equipment become unknown.
CREATE TABLE IF NOT EXISTS subsidiary (
  subsidiaryno   INT UNSIGNED NOT NULL,
  subsidiarynm   VARCHAR(255) NOT NULL DEFAULT '',
  varprefix      VARCHAR(64)  NOT NULL DEFAULT '',
  eqpnoinc       INT          NOT NULL DEFAULT 0,
  regionnm       VARCHAR(255) NOT NULL DEFAULT '',
  crossregion    INT          NOT NULL DEFAULT 0,   -- boolean: pictures in a folder per station
  cursynchr      INT          NOT NULL DEFAULT 0,   -- boolean: history curves may be fetched
  evtsynchr      INT          NOT NULL DEFAULT 0,   -- boolean: equipment events may be fetched
  timesynchr     INT          NOT NULL DEFAULT 0,   -- boolean: the station's clock is set
  cfgsynchrmode  VARCHAR(16)  NOT NULL DEFAULT '',
  cfgsynchrgrade VARCHAR(16)  NOT NULL DEFAULT '',
  cfgsynchrmin   INT          NOT NULL DEFAULT 0,
  maxsilentsec   INT          NOT NULL DEFAULT 120,
  PRIMARY KEY (subsidiaryno)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Door access records that door controllers at remote stations upload. A record equal to a
-- stored one in card, equipment, door, time and action is not stored again (the unique key
-- the inserts rely on); the driver asks each door controller for records newer than its own
-- newest `time`.
CREATE TABLE IF NOT EXISTS acs_drgrdrcd (
  card_id    INT UNSIGNED NOT NULL,
  equip_no   INT UNSIGNED NOT NULL,
  door_id    VARCHAR(64)  NOT NULL,
  `time`     DATETIME     NOT NULL,
  `action`   VARCHAR(64)  NOT NULL DEFAULT '',
  actiontype VARCHAR(64)  NOT NULL DEFAULT '',
  UNIQUE KEY acs_drgrdrcd_once (card_id, equip_no, door_id, `time`, `action`),
  KEY acs_drgrdrcd_by_equip_time (equip_no, `time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Access control sent down to the door controllers: departments (with the range of their
-- card numbers), their members, the groups and each group's permits per equipment and door.
-- Members keep their pwd: the door controllers check it. Valid times are texts as entered.
CREATE TABLE IF NOT EXISTS acs_dept (
  dept_id     INT          NOT NULL,
  dept_nm     VARCHAR(128) NOT NULL DEFAULT '',
  card_id_bgn INT UNSIGNED NOT NULL DEFAULT 0,
  card_id_end INT UNSIGNED NOT NULL DEFAULT 0,
  group_id    INT          NOT NULL DEFAULT 0,
  role_id     INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (dept_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS acs_member (
  card_id        INT UNSIGNED NOT NULL,
  `name`         VARCHAR(128) NOT NULL DEFAULT '',
  card_code      BIGINT       NOT NULL DEFAULT 0,
  pwd            VARCHAR(64)  NOT NULL DEFAULT '',
  tel            VARCHAR(64)  NOT NULL DEFAULT '',
  addr           VARCHAR(255) NOT NULL DEFAULT '',
  group_id       INT          NOT NULL DEFAULT 0,
  role_id        INT          NOT NULL DEFAULT 0,
  identification VARCHAR(64)  NOT NULL DEFAULT '',
  `visit`        INT          NOT NULL DEFAULT 0,
  dept_id        INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (card_id),
  KEY acs_member_by_dept (dept_id, card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS acs_group (
  group_id  INT          NOT NULL,
  group_nm  VARCHAR(128) NOT NULL DEFAULT '',
  `comment` VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (group_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS acs_grouppermit (
  group_id  INT          NOT NULL,
  equip_no  INT UNSIGNED NOT NULL,
  door_id   VARCHAR(64)  NOT NULL,
  permit_id VARCHAR(64)  NOT NULL DEFAULT '',
  valid_bgn VARCHAR(32)  NOT NULL DEFAULT '',
  valid_end VARCHAR(32)  NOT NULL DEFAULT '',
  PRIMARY KEY (group_id, equip_no, door_id, permit_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------
-- Plug-ins
-- ---------------------------------------------------------------------------------------

-- External processors: one row per instance. proc_module is a plain module file name;
-- proc_parm the instance's settings as a JSON object. `required` may be NULL (read as 0);
-- bit value 2 keeps the instance running on the standby gateway of a pair.
CREATE TABLE IF NOT EXISTS exproc (
  proc_code   INT UNSIGNED NOT NULL,
  proc_name   VARCHAR(128) NOT NULL DEFAULT '',
  proc_module VARCHAR(255) NOT NULL DEFAULT '',
  proc_parm   TEXT         NOT NULL DEFAULT '',
  required    INT          NULL     DEFAULT 0,
  PRIMARY KEY (proc_code),
  KEY exproc_by_module (proc_module)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Alarm plug-ins: one row per instance; proc_code is also the mask of alarm schemes the
-- instance receives.
CREATE TABLE IF NOT EXISTS alarmproc (
  proc_code   INT UNSIGNED NOT NULL,
  proc_name   VARCHAR(128) NOT NULL DEFAULT '',
  proc_module VARCHAR(255) NOT NULL DEFAULT '',
  proc_parm   TEXT         NOT NULL DEFAULT '',
  PRIMARY KEY (proc_code),
  KEY alarmproc_by_module (proc_module)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- SMS requests of the alarm plug-in. An SMS whose whole text is a reqname is answered line by
-- line: reqtp 1 executes the setparm commands named task (with value, or their own value
-- when it is empty), any other reqtp answers the point named task. The lines of a request
-- are taken in seq order.
CREATE TABLE IF NOT EXISTS smsreqlist (
  reqid   INT UNSIGNED NOT NULL,
  reqname VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (reqid),
  KEY smsreqlist_by_name (reqname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS smsreqcont (
  reqid   INT UNSIGNED  NOT NULL,
  seq     INT UNSIGNED  NOT NULL DEFAULT 0,
  task    VARCHAR(255)  NOT NULL DEFAULT '',
  `value` VARCHAR(1024) NOT NULL DEFAULT '',
  reqtp   INT UNSIGNED  NOT NULL DEFAULT 0,
  PRIMARY KEY (reqid, seq)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Maintenance counters of assets: one row per asset and part. When maintscheme has bit value
-- 2 the counter (accumulative) is copied from a measurement named by accumulativedatasrc,
-- JSON {"type": 1, "obj": {"equip_no": n, "yc_no": m}}; the web plug-in writes it.
CREATE TABLE IF NOT EXISTS om_maintenance (
  asset_number        VARCHAR(128)    NOT NULL,
  partnumber          VARCHAR(128)    NOT NULL DEFAULT '',
  accumulativedatasrc TEXT            NOT NULL DEFAULT '',
  maintscheme         INT UNSIGNED    NOT NULL DEFAULT 0,
  accumulative        BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (asset_number, partnumber)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------
-- Timed tasks and reports of the processors
-- ---------------------------------------------------------------------------------------

-- Time tables of the timed-task scheduler (tablename is for the operators only).
CREATE TABLE IF NOT EXISTS proctimetlist (
  tableid   INT UNSIGNED NOT NULL,
  tablename VARCHAR(128) NOT NULL DEFAULT '',
  PRIMARY KEY (tableid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Tasks of a time table: at `time` ("h:m:s") the command named by `task` may fire within
-- timedur ("h:m:s"; under 2 s counts as 2 s). settp 0: the setparm command of that set_nm,
-- with `value` as its value; settp 1: the exproccmd command of that cmd_nm.
CREATE TABLE IF NOT EXISTS proctimetable (
  tableid INT UNSIGNED  NOT NULL,
  `time`  VARCHAR(16)   NOT NULL DEFAULT '',
  timedur VARCHAR(16)   NOT NULL DEFAULT '',
  settp   INT UNSIGNED  NOT NULL DEFAULT 0,
  `task`  VARCHAR(255)  NOT NULL DEFAULT '',
  `value` VARCHAR(1024) NOT NULL DEFAULT '',
  KEY proctimetable_by_table (tableid, `time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Week plan: each row names one time table per weekday (NULL: none); a day runs the tables
-- of every row, in id order.
CREATE TABLE IF NOT EXISTS procweektable (
  `id`  INT UNSIGNED NOT NULL,
  mon   INT UNSIGNED NULL DEFAULT NULL,
  tues  INT UNSIGNED NULL DEFAULT NULL,
  wed   INT UNSIGNED NULL DEFAULT NULL,
  thurs INT UNSIGNED NULL DEFAULT NULL,
  fri   INT UNSIGNED NULL DEFAULT NULL,
  sat   INT UNSIGNED NULL DEFAULT NULL,
  sun   INT UNSIGNED NULL DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Special dates: on `date` ("M-D", every year) the one time table tableid replaces the week
-- plan (datename is for the operators only).
CREATE TABLE IF NOT EXISTS procspectable (
  datename VARCHAR(128) NOT NULL DEFAULT '',
  `date`   VARCHAR(16)  NOT NULL DEFAULT '',
  tableid  INT UNSIGNED NOT NULL DEFAULT 0,
  KEY procspectable_by_date (`date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Commands to external processors that timed tasks name by cmd_nm: the processor proc_code
-- receives main_instruction, minor_instruction and `value` as a command.
CREATE TABLE IF NOT EXISTS exproccmd (
  proc_code         INT UNSIGNED  NOT NULL,
  cmd_nm            VARCHAR(255)  NOT NULL DEFAULT '',
  main_instruction  VARCHAR(255)  NOT NULL DEFAULT '',
  minor_instruction VARCHAR(1024) NOT NULL DEFAULT '',
  `value`           VARCHAR(1024) NOT NULL DEFAULT '',
  KEY exproccmd_by_nm (cmd_nm, proc_code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Snapshot report templates: `template` is a JSON array of rows of cells.
CREATE TABLE IF NOT EXISTS rpt_snapshot_templ (
  templ_id   INT UNSIGNED NOT NULL,
  templ_name VARCHAR(255) NOT NULL DEFAULT '',
  `template` MEDIUMTEXT   NOT NULL DEFAULT '',
  PRIMARY KEY (templ_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Stored snapshot reports: the filled template (rec, compact JSON) at tmdate (local time,
-- seconds 00) with the person on duty. Two snapshots of one minute are both kept.
CREATE TABLE IF NOT EXISTS rpt_snapshot_rec (
  templ_id INT UNSIGNED NOT NULL,
  tmdate   DATETIME     NOT NULL,
  rec      MEDIUMTEXT   NOT NULL DEFAULT '',
  onduty   VARCHAR(255) NOT NULL DEFAULT '',
  KEY rpt_snapshot_rec_by_time (templ_id, tmdate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------
-- Operator accounts and rights
-- ---------------------------------------------------------------------------------------

-- Operator accounts. The login name (column `administrator`) is compared byte for byte,
-- hence the binary collation: a password change for "bob" must not touch "Bob". Two rows
-- may carry one name (the earlier in dept_id, admin_id order wins), so it is not unique.
-- pwd holds the enciphered password form (32 characters of a 64-letter alphabet that may
-- include letters of both cases and blanks, so binary and never CHAR-padded).
-- A missing validity date (NULL) counts as the moment the accounts are loaded.
-- telphone, mobile, email and imessage are the alarm plug-in's contact columns.
CREATE TABLE IF NOT EXISTS administrator (
  admin_id      VARCHAR(32)  NOT NULL,
  dept_id       INT UNSIGNED NOT NULL DEFAULT 0,
  administrator VARCHAR(64)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  pwd           VARCHAR(64)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  fullname      VARCHAR(128) NOT NULL DEFAULT '',
  auth_group_id INT UNSIGNED NOT NULL DEFAULT 0,
  entry         VARCHAR(255) NOT NULL DEFAULT '',   -- scene directory of the account
  duty_id       INT UNSIGNED NOT NULL DEFAULT 0,    -- week group of the duty roster
  acklevel      INT UNSIGNED NOT NULL DEFAULT 0,
  valid_bgn     DATETIME     NULL     DEFAULT NULL,
  valid_end     DATETIME     NULL     DEFAULT NULL,
  work_tp       INT UNSIGNED NOT NULL DEFAULT 0,
  telphone      VARCHAR(64)  NOT NULL DEFAULT '',
  mobile        VARCHAR(64)  NOT NULL DEFAULT '',
  email         VARCHAR(128) NOT NULL DEFAULT '',
  imessage      VARCHAR(128) NOT NULL DEFAULT '',
  PRIMARY KEY (admin_id),
  KEY administrator_by_name (administrator)   -- password changes find the account by name
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Rights groups. admin_role bit value 1: super group; 2: receives system events.
CREATE TABLE IF NOT EXISTS admin_auth_group (
  auth_group_id INT UNSIGNED NOT NULL,
  auth_group_nm VARCHAR(128) NOT NULL DEFAULT '',
  admin_role    INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (auth_group_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- What a rights group holds: equipment groups (auth_category 1) and feature groups (3),
-- with the right bits (1 read, 2 write, 4 event push) in auth_item_attrib.
CREATE TABLE IF NOT EXISTS admin_auth_group_consist (
  auth_group_id    INT UNSIGNED NOT NULL,
  auth_category    INT UNSIGNED NOT NULL,
  auth_item_id     INT UNSIGNED NOT NULL,
  auth_item_attrib INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (auth_group_id, auth_category, auth_item_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Equipment groups, referred to by rights groups.
CREATE TABLE IF NOT EXISTS admin_equip_group (
  equip_group_id INT UNSIGNED NOT NULL,
  PRIMARY KEY (equip_group_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Ranges of equipment numbers of one station that make up an equipment group.
CREATE TABLE IF NOT EXISTS admin_equip_group_consist (
  equip_group_id INT UNSIGNED NOT NULL,
  sta_n          INT UNSIGNED NOT NULL,
  equip_no_bgn   INT UNSIGNED NOT NULL,
  equip_no_end   INT UNSIGNED NOT NULL,
  PRIMARY KEY (equip_group_id, sta_n, equip_no_bgn, equip_no_end)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Feature groups: the scene sheets a rights group may open, as a JSON array of
-- "/scene/..." texts.
CREATE TABLE IF NOT EXISTS admin_feature_group (
  group_id INT UNSIGNED NOT NULL,
  group_nm VARCHAR(128) NOT NULL DEFAULT '',
  items    TEXT         NOT NULL DEFAULT '',
  PRIMARY KEY (group_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Duty roster of the alarm plug-in: a time group is one daily window, of which only the hour
-- and minute of tg_bgn and tg_end count (tg_end before tg_bgn: the window runs over
-- midnight); a week group names the time group of each weekday (0: none). An administrator's
-- duty_id names a week group.
CREATE TABLE IF NOT EXISTS admin_timeg (
  tg_id   INT UNSIGNED NOT NULL,
  tg_name VARCHAR(128) NOT NULL DEFAULT '',
  tg_bgn  DATETIME     NOT NULL DEFAULT '2000-01-01 00:00:00',
  tg_end  DATETIME     NOT NULL DEFAULT '2000-01-01 00:00:00',
  PRIMARY KEY (tg_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS admin_weekg (
  wg_id   INT UNSIGNED NOT NULL,
  wg_name VARCHAR(128) NOT NULL DEFAULT '',
  mon     INT UNSIGNED NOT NULL DEFAULT 0,
  tue     INT UNSIGNED NOT NULL DEFAULT 0,
  wed     INT UNSIGNED NOT NULL DEFAULT 0,
  thu     INT UNSIGNED NOT NULL DEFAULT 0,
  fri     INT UNSIGNED NOT NULL DEFAULT 0,
  sat     INT UNSIGNED NOT NULL DEFAULT 0,
  sun     INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (wg_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Outcome of every alarm SMS the alarm plug-in sent or gave up: the instance's proc_name,
-- the administrator's name, the SMS text and comment "报警成功" or "报警失败".
CREATE TABLE IF NOT EXISTS alarmrec (
  proc_name     VARCHAR(128) NOT NULL DEFAULT '',
  administrator VARCHAR(64)  NOT NULL DEFAULT '',
  `event`       TEXT         NOT NULL DEFAULT '',
  `time`        DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `comment`     VARCHAR(64)  NOT NULL DEFAULT '',
  KEY alarmrec_by_time (`time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------
-- Events
-- ---------------------------------------------------------------------------------------
-- Times are local date-times. Old rows are purged by `time`; the confirmation columns stay
-- at their defaults (timeproc NULL) until an operator's handling is recorded.

-- Events of equipment ("E", ycyx_no 0), analog points ("C") and digital points ("X").
-- proc_flag is the event's flag word as a signed number; proc_sort its processing sort.
CREATE TABLE IF NOT EXISTS ycyxevt (
  sta_n         INT UNSIGNED NOT NULL,
  equip_no      INT UNSIGNED NOT NULL,
  ycyx_no       INT UNSIGNED NOT NULL DEFAULT 0,
  ycyx_type     CHAR(1)      NOT NULL DEFAULT 'X',
  `event`       TEXT         NOT NULL DEFAULT '',
  `time`        DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  lvl_level     INT          NOT NULL DEFAULT 0,
  administrator VARCHAR(255) NOT NULL DEFAULT '',   -- handling text of the confirmation
  proc_sort     INT          NOT NULL DEFAULT 0,
  proc_rec      TEXT         NOT NULL DEFAULT '',   -- handling description
  timeproc      DATETIME     NULL     DEFAULT NULL, -- NULL until handled
  proc_flag     INT          NOT NULL DEFAULT 0,
  -- confirmations and history synchronisation find an event by its point and time
  KEY ycyxevt_by_point (sta_n, equip_no, ycyx_no, ycyx_type, `time`),
  KEY ycyxevt_by_time (`time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Results of commands, with the user who gave the command.
CREATE TABLE IF NOT EXISTS setevt (
  sta_n      INT UNSIGNED NOT NULL,
  equip_no   INT UNSIGNED NOT NULL,
  ycyx_no    INT UNSIGNED NOT NULL DEFAULT 0,
  ycyx_type  CHAR(1)      NOT NULL DEFAULT 'E',
  `event`    TEXT         NOT NULL DEFAULT '',
  `time`     DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `operator` VARCHAR(255) NOT NULL DEFAULT '',
  KEY setevt_by_time (`time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- System events of a station (start and exit of monitoring, plug-in and database notices).
CREATE TABLE IF NOT EXISTS sysevt (
  sta_n         INT UNSIGNED NOT NULL,
  `event`       TEXT         NOT NULL DEFAULT '',
  `time`        DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  lvl_level     INT          NOT NULL DEFAULT 0,
  administrator VARCHAR(255) NOT NULL DEFAULT '',
  proc_rec      TEXT         NOT NULL DEFAULT '',
  timeproc      DATETIME     NULL     DEFAULT NULL,
  proc_flag     INT          NOT NULL DEFAULT 0,
  KEY sysevt_by_time (sta_n, `time`),
  KEY sysevt_purge (`time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- History of digital point states (no station column: the local station's points).
CREATE TABLE IF NOT EXISTS yx_rec (
  equip_no INT UNSIGNED     NOT NULL,
  yx_no    INT UNSIGNED     NOT NULL,
  `value`  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `time`   DATETIME         NOT NULL DEFAULT CURRENT_TIMESTAMP,
  -- history requests look for the last change before a time and the first after it
  KEY yx_rec_by_point (equip_no, yx_no, `time`),
  KEY yx_rec_by_time (`time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Event spreading cases: a cause expression over equipment and point states, and the
-- outcome points whose events it holds back. Loaded in case_id order.
CREATE TABLE IF NOT EXISTS evt_spread (
  case_id      INT          NOT NULL,
  case_nm      VARCHAR(255) NOT NULL DEFAULT '',
  case_cause   TEXT         NOT NULL DEFAULT '',
  case_outcome TEXT         NOT NULL DEFAULT '',
  PRIMARY KEY (case_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------
-- Measurement history
-- ---------------------------------------------------------------------------------------

-- Day curve of one analog point: tmdate is the local day at 00:00:00; data the day's
-- samples as 8-byte points (int32 second of the day, float32 value, little-endian,
-- ascending; at most 86400 points = 691200 bytes, hence MEDIUMBLOB); lastsec the second
-- of the last point. The key is what whole-day upserts rely on.
CREATE TABLE IF NOT EXISTS cur_rec (
  sta_n    INT UNSIGNED NOT NULL,
  equip_no INT UNSIGNED NOT NULL,
  yc_no    INT UNSIGNED NOT NULL,
  tmdate   DATETIME     NOT NULL,
  `data`   MEDIUMBLOB   NOT NULL DEFAULT '',
  lastsec  INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (sta_n, equip_no, yc_no, tmdate),
  KEY cur_rec_by_day (tmdate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Daily minimum, maximum and time-weighted mean of one analog point.
CREATE TABLE IF NOT EXISTS cur_data_day (
  tmdate    DATETIME     NOT NULL,
  sta_n     INT UNSIGNED NOT NULL,
  equip_no  INT UNSIGNED NOT NULL,
  yc_no     INT UNSIGNED NOT NULL,
  `min`     DOUBLE       NOT NULL DEFAULT 0,
  `max`     DOUBLE       NOT NULL DEFAULT 0,
  `average` DOUBLE       NOT NULL DEFAULT 0,
  PRIMARY KEY (sta_n, equip_no, yc_no, tmdate),
  KEY cur_data_day_by_day (tmdate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- add_cur_rec: records one sample of an analog point into its day curve. Afterwards the
-- row of (sta_n, equip_no, yc_no, tmdate) exists and holds the point.
--
-- The usual call carries a second later than the curve's last point: the point is appended
-- and lastsec becomes that second. A second that is not later (the recorder restarted
-- within one period and records that period again, or the clock was set back) must not
-- append: the curve would then hold one second twice or run backwards, and readers take a
-- curve as strictly ascending. Such a point replaces the point of the same second or is
-- put in at its place, so nothing recorded is lost; lastsec stays the last point's second.
-- A point that is not 8 bytes long is refused, since it would misalign every later point.
DROP PROCEDURE IF EXISTS add_cur_rec;
DELIMITER //
CREATE PROCEDURE add_cur_rec(
  IN p_sta_n    INT UNSIGNED,
  IN p_equip_no INT UNSIGNED,
  IN p_yc_no    INT UNSIGNED,
  IN p_tmdate   DATETIME,
  IN p_point    VARBINARY(64),
  IN p_second   INT)
  MODIFIES SQL DATA
BEGIN
  DECLARE v_found INT DEFAULT 1;
  DECLARE v_len   INT DEFAULT 0;
  DECLARE v_last  BIGINT DEFAULT 0;
  DECLARE v_data  MEDIUMBLOB;
  DECLARE v_lo    INT;
  DECLARE v_hi    INT;
  DECLARE v_mid   INT;
  DECLARE v_sec   BIGINT;
  DECLARE CONTINUE HANDLER FOR NOT FOUND SET v_found = 0;

  IF p_point IS NULL OR LENGTH(p_point) <> 8 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'add_cur_rec: a day-curve point is 8 bytes';
  END IF;

  -- The second of a point is its first 4 bytes, a little-endian signed int32.
  SELECT LENGTH(`data`),
         CONV(HEX(REVERSE(SUBSTRING(`data`, LENGTH(`data`) - 7, 4))), 16, 10)
    INTO v_len, v_last
    FROM cur_rec
   WHERE sta_n = p_sta_n AND equip_no = p_equip_no AND yc_no = p_yc_no AND tmdate = p_tmdate
     FOR UPDATE;
  IF v_last >= 2147483648 THEN
    SET v_last = v_last - 4294967296;
  END IF;

  IF v_found = 0 OR v_len < 8 OR v_last < p_second THEN
    INSERT INTO cur_rec (sta_n, equip_no, yc_no, tmdate, `data`, lastsec)
    VALUES (p_sta_n, p_equip_no, p_yc_no, p_tmdate, p_point, p_second)
    ON DUPLICATE KEY UPDATE `data` = CONCAT(`data`, p_point), lastsec = p_second;
  ELSE
    SELECT `data` INTO v_data
      FROM cur_rec
     WHERE sta_n = p_sta_n AND equip_no = p_equip_no AND yc_no = p_yc_no AND tmdate = p_tmdate;
    -- first point whose second is not below p_second (one exists: the last point's is not)
    SET v_lo = 0, v_hi = v_len DIV 8;
    WHILE v_lo < v_hi DO
      SET v_mid = (v_lo + v_hi) DIV 2;
      SET v_sec = CONV(HEX(REVERSE(SUBSTRING(v_data, v_mid * 8 + 1, 4))), 16, 10);
      IF v_sec >= 2147483648 THEN
        SET v_sec = v_sec - 4294967296;
      END IF;
      IF v_sec < p_second THEN
        SET v_lo = v_mid + 1;
      ELSE
        SET v_hi = v_mid;
      END IF;
    END WHILE;
    SET v_sec = CONV(HEX(REVERSE(SUBSTRING(v_data, v_lo * 8 + 1, 4))), 16, 10);
    IF v_sec >= 2147483648 THEN
      SET v_sec = v_sec - 4294967296;
    END IF;
    IF v_sec = p_second THEN
      SET v_data = CONCAT(LEFT(v_data, v_lo * 8), p_point, SUBSTRING(v_data, v_lo * 8 + 9));
    ELSE
      SET v_data = CONCAT(LEFT(v_data, v_lo * 8), p_point, SUBSTRING(v_data, v_lo * 8 + 1));
    END IF;
    UPDATE cur_rec SET `data` = v_data
     WHERE sta_n = p_sta_n AND equip_no = p_equip_no AND yc_no = p_yc_no AND tmdate = p_tmdate;
  END IF;
END //
DELIMITER ;
