-- For the demo's console only (scripts/demo_run.sh), loaded into the demo's private database
-- after schema.sql and demo.sql: a running number on the two event tables, so that the console
-- prints every stored row once, in the order the gateway stored it. The gateway itself never
-- reads or writes these columns.

ALTER TABLE ycyxevt ADD COLUMN IF NOT EXISTS demo_seq BIGINT UNSIGNED NOT NULL AUTO_INCREMENT UNIQUE;
ALTER TABLE sysevt  ADD COLUMN IF NOT EXISTS demo_seq BIGINT UNSIGNED NOT NULL AUTO_INCREMENT UNIQUE;
