-- The scale station of the benchmarks: 10,000 equipment of station 1, each with 32 YC and 32 YX
-- points, all read by the simulation driver libmockfeed.so, on 100 links of 100 equipment (one
-- scan thread each: local_addr COM1 .. COM100). Loaded after schema.sql into a private server
-- (bench/hubd_scale.sh does it through scripts/testdb.sh); the rows are made by MariaDB's
-- sequence tables, so the file stays small. Every point has limits, restore limits, a level
-- and texts like a real one; the simulator keeps the values normal (its default odds).

SET NAMES utf8mb4;

DELETE FROM yxp WHERE sta_n = 1;
DELETE FROM ycp WHERE sta_n = 1;
DELETE FROM equip WHERE sta_n = 1;

INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, remote_addr,
                   equip_addr, out_of_contact, contacted, alarm_scheme)
SELECT 1, e.seq, CONCAT('设备', e.seq), 'libmockfeed.so', CONCAT('COM', (e.seq - 1) DIV 100 + 1),
       '9600,n,8,1', CAST((e.seq - 1) MOD 100 + 1 AS CHAR), '通讯中断', '通讯恢复', 7
FROM seq_1_to_10000 e;

INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, restore_min, restore_max,
                 lvl_level, alarm_scheme, outmin_evt, outmax_evt)
SELECT 1, e.seq, p.seq, CONCAT('温度', p.seq), '℃', 0, 100, 10, 90, 3, 3, '过低：%.1f', '过高：%.1f'
FROM seq_1_to_10000 e, seq_1_to_32 p;

INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, alarm_scheme, level_d, level_r, evt_01, evt_10)
SELECT 1, e.seq, p.seq, CONCAT('告警', p.seq), 3, 0, 5, '告警', '正常'
FROM seq_1_to_10000 e, seq_1_to_32 p;
