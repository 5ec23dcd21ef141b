-- Demo station for the simulation driver: twelve simulated equipment of a small machine room
-- (mains distribution, two UPS, a battery string, two precision air conditioners, two
-- temperature and humidity sensors, water-leak and smoke detection, a door controller and a
-- diesel generator) with their analog (YC) and digital (YX) points, alarm and restore limits,
-- commands and a few linkage rules. Every equipment is read by libmockfeed.so, except the
-- thirteenth: a remote station's machine room, reached over UDP through libfarstation.so (the
-- demo plays the station with tests/peers/station_sim.py). The web API plug-in libwebface.so
-- serves the station to operators (its exproc row at the end).
-- Loaded after schema.sql (scripts/demo.sh does it through scripts/testdb.sh). Loading it again
-- replaces the demo rows of station 1.
--
-- How the simulator fills them: a YC point takes random values between the middle of its
-- alarm limits and a quarter of the range above it, so it stays normal; now and then a point of
-- level 3 or more receives a value above val_max (an alarm) and later a normal one again (its
-- restore). YX points of level 3 or more flip now and then; the others keep their start state
-- (the state of the lower level) until a command sets them. restore_min / restore_max lie a
-- fifth of the range inside the alarm limits, so a restore needs a clearly normal value.
-- A point whose main_instruction is HOLD keeps the value in minor_instruction and writes
-- every commanded value back there.

SET NAMES utf8mb4;

DELETE FROM triggers   WHERE sta_n = 1 AND iequip_no BETWEEN 1 AND 13;
DELETE FROM setparm    WHERE sta_n = 1 AND equip_no BETWEEN 1 AND 13;
DELETE FROM yxp        WHERE sta_n = 1 AND equip_no BETWEEN 1 AND 13;
DELETE FROM ycp        WHERE sta_n = 1 AND equip_no BETWEEN 1 AND 13;
DELETE FROM equip      WHERE sta_n = 1 AND equip_no BETWEEN 1 AND 13;
DELETE FROM subsidiary WHERE subsidiaryno = 2;
DELETE FROM exproc     WHERE proc_code = 1;

-- ---------------------------------------------------------------------------------------
-- Equipment. local_addr / remote_addr group them into links (one scan thread each): the
-- power bus COM1, the environment bus COM2, and two devices on the LAN.
-- ---------------------------------------------------------------------------------------
INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, remote_addr,
                   equip_addr, out_of_contact, contacted, alarm_scheme, `option`) VALUES
  (1,  1, '市电配电柜',     'libmockfeed.so', 'COM1', '9600,n,8,1', '1', '通讯中断', '通讯恢复', 7, ''),
  (1,  2, 'UPS-1',          'libmockfeed.so', 'COM1', '9600,n,8,1', '2', '通讯中断', '通讯恢复', 7, ''),
  (1,  3, 'UPS-2',          'libmockfeed.so', 'COM1', '9600,n,8,1', '3', '通讯中断', '通讯恢复', 7, ''),
  (1,  4, '蓄电池组',       'libmockfeed.so', 'COM1', '9600,n,8,1', '4', '通讯中断', '通讯恢复', 7, ''),
  (1,  5, '精密空调-1',     'libmockfeed.so', 'COM2', '9600,n,8,1', '1', '通讯中断', '通讯恢复', 7, ''),
  (1,  6, '精密空调-2',     'libmockfeed.so', 'COM2', '9600,n,8,1', '2', '通讯中断', '通讯恢复', 7, ''),
  (1,  7, '机房温湿度-1',   'libmockfeed.so', 'COM2', '9600,n,8,1', '3', '通讯中断', '通讯恢复', 7, ''),
  (1,  8, '机房温湿度-2',   'libmockfeed.so', 'COM2', '9600,n,8,1', '4', '通讯中断', '通讯恢复', 7, ''),
  (1,  9, '漏水检测',       'libmockfeed.so', 'COM2', '9600,n,8,1', '5', '通讯中断', '通讯恢复', 7, ''),
  (1, 10, '烟感探测器',     'libmockfeed.so', 'COM2', '9600,n,8,1', '6', '通讯中断', '通讯恢复', 7, ''),
  (1, 11, '门禁控制器',     'libmockfeed.so', '192.168.10.20', '502', '1', '通讯中断', '通讯恢复', 7, ''),
  -- the generator's analog values only change by command while it stands still
  (1, 12, '柴油发电机',     'libmockfeed.so', '192.168.10.21', '502', '1', '通讯中断', '通讯恢复', 7,
   '{"mockfeed_remain_unchanged":{"yc":true}}');

-- ---------------------------------------------------------------------------------------
-- Analog points (YC). alarm_scheme 3: shown on the console and stored.
-- ---------------------------------------------------------------------------------------
INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, restore_min, restore_max,
                 lvl_level, alarm_scheme, outmin_evt, outmax_evt, curve_rcd, set_no,
                 main_instruction, minor_instruction) VALUES
  -- 1 市电配电柜
  (1, 1, 1, '市电A相电压', 'V', 198, 242, 206.8, 233.2, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 1, 2, '市电B相电压', 'V', 198, 242, 206.8, 233.2, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 1, 3, '市电C相电压', 'V', 198, 242, 206.8, 233.2, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 1, 4, '市电频率', 'Hz', 49.5, 50.5, 49.7, 50.3, 3, 3, '过低：%.2f', '过高：%.2f', 0, 0, '', ''),
  (1, 1, 5, '总有功功率', 'kW', 0, 120, 24, 96, 2, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  -- 2 UPS-1
  (1, 2, 1, 'UPS-1输入电压', 'V', 176, 264, 193.6, 246.4, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 2, 2, 'UPS-1输出电压', 'V', 209, 231, 213.4, 226.6, 4, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 2, 3, 'UPS-1负载率', '%', 0, 80, 16, 64, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 2, 4, 'UPS-1电池电压', 'V', 198, 250, 208.4, 239.6, 3, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  (1, 2, 5, 'UPS-1电池温度', '℃', 5, 35, 11, 29, 3, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  -- 3 UPS-2
  (1, 3, 1, 'UPS-2输入电压', 'V', 176, 264, 193.6, 246.4, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 3, 2, 'UPS-2输出电压', 'V', 209, 231, 213.4, 226.6, 4, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 3, 3, 'UPS-2负载率', '%', 0, 80, 16, 64, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 3, 4, 'UPS-2电池电压', 'V', 198, 250, 208.4, 239.6, 3, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  (1, 3, 5, 'UPS-2电池温度', '℃', 5, 35, 11, 29, 3, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  -- 4 蓄电池组
  (1, 4, 1, '电池组总电压', 'V', 210, 250, 218, 242, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 4, 2, '单体最高电压', 'V', 2.15, 2.35, 2.19, 2.31, 3, 3, '过低：%.3f', '过高：%.3f', 0, 0, '', ''),
  (1, 4, 3, '单体最低电压', 'V', 2.10, 2.30, 2.14, 2.26, 2, 3, '过低：%.3f', '过高：%.3f', 0, 0, '', ''),
  (1, 4, 4, '电池室温度', '℃', 5, 35, 11, 29, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  -- 5 精密空调-1 (YC 4 is the set point: held, written by command 3)
  (1, 5, 1, '1号空调回风温度', '℃', 15, 30, 18, 27, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 5, 2, '1号空调回风湿度', '%RH', 30, 70, 38, 62, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 5, 3, '1号空调送风温度', '℃', 10, 25, 13, 22, 2, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  (1, 5, 4, '1号空调温度设定值', '℃', 16, 30, 16, 30, 0, 0, '', '', 0, 3, 'HOLD', '24.00'),
  -- 6 精密空调-2
  (1, 6, 1, '2号空调回风温度', '℃', 15, 30, 18, 27, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 6, 2, '2号空调回风湿度', '%RH', 30, 70, 38, 62, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 6, 3, '2号空调送风温度', '℃', 10, 25, 13, 22, 2, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  (1, 6, 4, '2号空调温度设定值', '℃', 16, 30, 16, 30, 0, 0, '', '', 0, 3, 'HOLD', '24.00'),
  -- 7, 8 机房温湿度
  (1, 7, 1, '机房北侧温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 7, 2, '机房北侧湿度', '%RH', 20, 80, 32, 68, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 8, 1, '机房南侧温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  (1, 8, 2, '机房南侧湿度', '%RH', 20, 80, 32, 68, 3, 3, '过低：%.1f', '过高：%.1f', 1, 0, '', ''),
  -- 12 柴油发电机 (values at rest: the random switch is off for this equipment)
  (1, 12, 1, '发电机输出电压', 'V', 342, 418, 357.2, 402.8, 3, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', ''),
  (1, 12, 2, '发电机转速', 'rpm', 1400, 1600, 1440, 1560, 2, 3, '过低：%.0f', '过高：%.0f', 0, 0, '', ''),
  (1, 12, 3, '发电机油位', '%', 20, 100, 36, 84, 3, 3, '过低：%.1f', '过高：%.1f', 0, 0, '', '');

-- ---------------------------------------------------------------------------------------
-- Digital points (YX). level_d / level_r: levels of state 0 / state 1; 3 or more is an alarm.
-- ---------------------------------------------------------------------------------------
INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, evt_01, evt_10,
                 set_no_r, set_no_d) VALUES
  (1, 1, 1, '市电', 0, 4, 3, '失电', '恢复供电', 0, 0),
  (1, 1, 2, '防雷器', 0, 3, 3, '故障', '正常', 0, 0),
  (1, 2, 1, 'UPS-1', 0, 3, 3, '旁路供电', '逆变供电', 0, 0),
  (1, 2, 2, 'UPS-1电池', 0, 4, 3, '放电', '浮充', 0, 0),
  (1, 2, 3, 'UPS-1', 0, 5, 3, '故障', '故障消除', 0, 0),
  (1, 3, 1, 'UPS-2', 0, 3, 3, '旁路供电', '逆变供电', 0, 0),
  (1, 3, 2, 'UPS-2电池', 0, 4, 3, '放电', '浮充', 0, 0),
  (1, 3, 3, 'UPS-2', 0, 5, 3, '故障', '故障消除', 0, 0),
  (1, 4, 1, '电池组', 0, 4, 3, '单体电压异常', '单体电压正常', 0, 0),
  -- air conditioners: running (state 1) is normal, stopped is worth a look but no alarm
  (1, 5, 1, '1号空调', 2, 1, 3, '开机', '关机', 1, 2),
  (1, 5, 2, '1号空调', 0, 4, 3, '高温告警', '高温恢复', 0, 0),
  (1, 5, 3, '1号空调滤网', 0, 3, 3, '堵塞', '正常', 0, 0),
  (1, 5, 4, '1号空调压缩机', 0, 5, 3, '故障', '正常', 0, 0),
  (1, 6, 1, '2号空调', 2, 1, 3, '开机', '关机', 1, 2),
  (1, 6, 2, '2号空调', 0, 4, 3, '高温告警', '高温恢复', 0, 0),
  (1, 6, 3, '2号空调滤网', 0, 3, 3, '堵塞', '正常', 0, 0),
  (1, 6, 4, '2号空调压缩机', 0, 5, 3, '故障', '正常', 0, 0),
  (1, 9, 1, '精密空调区', 0, 5, 3, '漏水', '无漏水', 0, 0),
  (1, 9, 2, 'UPS区', 0, 5, 3, '漏水', '无漏水', 0, 0),
  (1, 10, 1, '主机房烟感', 0, 5, 3, '报警', '正常', 0, 0),
  (1, 10, 2, '电池室烟感', 0, 5, 3, '报警', '正常', 0, 0),
  (1, 11, 1, '机房门', 1, 2, 3, '已打开', '已关闭', 0, 0),
  (1, 11, 2, '门锁', 1, 2, 3, '已开锁', '已锁闭', 1, 2),
  (1, 11, 3, '非法闯入', 0, 4, 3, '告警', '正常', 0, 0),
  (1, 12, 1, '发电机', 1, 2, 3, '启动', '停机', 1, 2),
  (1, 12, 2, '发电机', 0, 4, 3, '故障', '故障消除', 0, 0);

-- ---------------------------------------------------------------------------------------
-- Commands. The simulator understands SETYX / SETYC (minor: the point number, value: the new
-- state or value), INC, DEC, INV and SETEQP COMMU 0/1 (simulated communication off and on).
-- ---------------------------------------------------------------------------------------
INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction,
                     minor_instruction, record, action, value, reactive_time) VALUES
  (1, 2, 1, '模拟通讯中断', 'E', 'SETEQP', 'COMMU', 1, '', '0', 8),
  (1, 2, 2, '恢复通讯', 'E', 'SETEQP', 'COMMU', 1, '', '1', 8),
  (1, 5, 1, '空调开机', 'X', 'SETYX', '1', 1, '/', '1', 8),
  (1, 5, 2, '空调关机', 'X', 'SETYX', '1', 1, '/', '0', 8),
  (1, 5, 3, '温度设定：', 'C', 'SETYC', '4', 1, '', '', 8),
  (1, 6, 1, '空调开机', 'X', 'SETYX', '1', 1, '/', '1', 8),
  (1, 6, 2, '空调关机', 'X', 'SETYX', '1', 1, '/', '0', 8),
  (1, 6, 3, '温度设定：', 'C', 'SETYC', '4', 1, '', '', 8),
  (1, 11, 1, '远程开门', 'X', 'SETYX', '2', 1, '/', '1', 8),
  (1, 11, 2, '门锁复位', 'X', 'SETYX', '2', 1, '/', '0', 8),
  (1, 12, 1, '启动发电机', 'X', 'SETYX', '1', 1, '/', '1', 10),
  (1, 12, 2, '停止发电机', 'X', 'SETYX', '1', 1, '/', '0', 10);

-- ---------------------------------------------------------------------------------------
-- Linkage rules. Input kinds: "X" a YX turns serious, "x" it turns back, "C" a YC alarm is
-- confirmed, "c" its restore. Target "X": drive the YX to value; "C": write value to the YC.
-- ---------------------------------------------------------------------------------------
INSERT INTO triggers (sta_n, iequip_no, iycyx_no, iycyx_type, delay, oequip_no, oycyx_no,
                      oycyx_type, value, oorder) VALUES
  -- smoke anywhere unlocks the door for evacuation
  (1, 10, 1, 'X', 0, 11, 2, 'X', '1', 1),
  (1, 10, 2, 'X', 0, 11, 2, 'X', '1', 1),
  -- mains lost: start the generator after 3 s; mains back: stop it after 5 s
  (1, 1, 1, 'X', 3000, 12, 1, 'X', '1', 1),
  (1, 1, 1, 'x', 5000, 12, 1, 'X', '0', 1),
  -- room too warm: both air conditioners to 20 ℃; back to normal: 24 ℃
  (1, 7, 1, 'C', 0, 5, 4, 'C', '20', 1),
  (1, 7, 1, 'C', 0, 6, 4, 'C', '20', 2),
  (1, 7, 1, 'c', 0, 5, 4, 'C', '24', 1),
  (1, 7, 1, 'c', 0, 6, 4, 'C', '24', 2);

-- ---------------------------------------------------------------------------------------
-- A remote station: station number 2 (subsidiary), whose one equipment (slot 0, equip_addr)
-- reports over UDP to the local port in local_addr (scripts/demo_run.sh sets the port it
-- found free); remote_addr is the station number. No configuration keys are compared
-- (cfgsynchrmode empty). The station reports its slot's YC and YX in index order, so the
-- points' main_instruction / minor_instruction hold the station number and the point's index.
-- ---------------------------------------------------------------------------------------
INSERT INTO subsidiary (subsidiaryno, subsidiarynm, cfgsynchrmode, cfgsynchrgrade, maxsilentsec)
  VALUES (2, '二号站', '', '', 60);
INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, remote_addr,
                   equip_addr, communication_time_param, out_of_contact, contacted, alarm_scheme)
  VALUES (1, 13, '二号站机房', 'libfarstation.so', '16660', '2', '0', '1000/4', '通讯中断', '通讯恢复', 7);
INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, restore_min, restore_max,
                 lvl_level, alarm_scheme, outmin_evt, outmax_evt, curve_rcd, main_instruction,
                 minor_instruction) VALUES
  (1, 13, 1, '二号站温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f', 1, '2', '0'),
  (1, 13, 2, '二号站湿度', '%RH', 20, 80, 32, 68, 3, 3, '过低：%.1f', '过高：%.1f', 1, '2', '1');
INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, evt_01, evt_10,
                 main_instruction, minor_instruction) VALUES
  (1, 13, 1, '二号站机房门', 1, 2, 3, '已打开', '已关闭', '2', '0');

-- ---------------------------------------------------------------------------------------
-- The web API: one exproc row names the plug-in; proc_parm holds its settings as JSON
-- ("serviceport", default 10080; scripts/demo_run.sh sets the port it found free). The
-- account table stays empty, so the default account "op" logs in, with the password of
-- [ACCOUNT] DEFAULT_PASSWORD in kel.cfg (the demo makes one for each run).
-- ---------------------------------------------------------------------------------------
INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required)
  VALUES (1, '网页服务', 'libwebface.so', '{"serviceport":10080}', 0);
