-- A small fleet for the demo installation: the server itself (000), a dozen
-- agents, some in several groups, some in none.
INSERT INTO `group` (id, name) VALUES
  (1, 'default'), (2, 'web'), (3, 'database'), (4, 'edge-eu'), (5, 'staging');

INSERT INTO agent (id, name, register_ip, internal_key, node_name, date_add, `group`, sync_status,
                   connection_status, disconnection_time) VALUES
  (0,  'kestrelon-server', '127.0.0.1',   '', 'node01', 1765800000, NULL,       'synced',     'active',       0),
  (1,  'web-01',           '10.0.1.11',   'k1', 'node01', 1765800100, 'web',      'synced',     'active',       0),
  (2,  'web-02',           '10.0.1.12',   'k2', 'node01', 1765800200, 'web',      'synced',     'active',       0),
  (3,  'web-03',           '10.0.1.13',   'k3', 'node01', 1765800300, 'web',      'not synced', 'disconnected', 1765890000),
  (4,  'db-primary',       '10.0.2.21',   'k4', 'node01', 1765800400, 'database', 'synced',     'active',       0),
  (5,  'db-replica',       '10.0.2.22',   'k5', 'node01', 1765800500, 'database', 'synced',     'active',       0),
  (6,  'edge-fra-1',       '172.16.4.31', 'k6', 'node01', 1765800600, 'edge-eu',  'synced',     'active',       0),
  (7,  'edge-ams-1',       '172.16.4.32', 'k7', 'node01', 1765800700, 'edge-eu',  'not synced', 'active',       0),
  (8,  'build-runner',     '10.0.3.41',   'k8', 'node01', 1765800800, 'default',  'synced',     'active',       0),
  (9,  'stage-web-01',     '10.0.9.51',   'k9', 'node01', 1765800900, 'staging',  'synced',     'active',       0),
  (10, 'laptop-ana',       '192.168.1.60','k10','node01', 1765801000, NULL,       'not synced', 'never_connected', 0),
  (11, 'laptop-ben',       '192.168.1.61','k11','node01', 1765801100, NULL,       'not synced', 'pending',      0),
  (12, 'backup-vault',     '10.0.2.23',   'k12','node01', 1765801200, 'database', 'synced',     'active',       0);

INSERT INTO belongs (id_agent, id_group) VALUES
  (1, 1), (1, 2),
  (2, 1), (2, 2),
  (3, 2),
  (4, 1), (4, 3),
  (5, 3),
  (6, 4),
  (7, 4), (7, 5),
  (8, 1),
  (9, 5), (9, 2),
  (12, 3);
