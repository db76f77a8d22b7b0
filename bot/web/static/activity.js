// The Activity page: how the channel lives, from what the keeper's store
// records: users and lines per hour (24 h) and per day (30 days), joins and
// leaves, the keeper's actions by kind and the busiest chatters.
import { $, exactTime, showResult } from './dom.js';
import { get } from './api.js';
import { columns, bars } from './charts.js';

const hourLabel = (d) => String(d.getHours()).padStart(2, '0') + ':00';
const dayLabel = (d) => d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

function when(bucket) {
  // Hours are UTC instants; days are the robot's local dates ("2026-11-19").
  if (bucket.at) { const t = Date.parse(bucket.at); return Number.isNaN(t) ? null : new Date(t); }
  const m = /^(\d{4})-(\d\d)-(\d\d)$/.exec(bucket.day || '');
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

function field(list, name) { return list.map((b) => Number(b[name] || 0)); }

function items(list) {
  return (list || []).map((c) => ({ label: String(c.name ?? ''), value: Number(c.lines || 0) }));
}

function kinds(counts) {
  return Object.entries(counts || {}).map(([k, v]) => ({ label: k, value: Number(v || 0) })).sort((a, b) => b.value - a.value);
}

export async function loadActivity() {
  let a;
  try { a = await get('/api/activity'); } catch (e) {
    showResult($('activity-error'), false, e.message);
    return;
  }
  const on = a.enabled !== false;
  $('activity-off').hidden = on;
  $('activity-on').hidden = !on;
  showResult($('activity-error'), true, '');
  if (!on) return;
  const hours = a.hours || [];
  const days = a.days || [];
  const hourDates = hours.map(when);
  const dayDates = days.map(when);
  const hl = hourDates.map((d, i) => (d ? hourLabel(d) : String(i)));
  const dl = dayDates.map((d, i) => (d ? dayLabel(d) : String(i)));
  const hourDetail = (i) => (hourDates[i] ? hourDates[i].toLocaleString(undefined, { weekday: 'short', hour: '2-digit', minute: '2-digit' }) : hl[i]);
  const dayDetail = (i) => (dayDates[i] ? dayDates[i].toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }) : dl[i]);
  const users = (list, labels, detail, id, title) => columns({ id, title, labels, detail,
    series: [{ name: 'most at once', values: field(list, 'usersPeak') }, { name: 'average', values: field(list, 'usersAverage').map((v) => Math.round(v * 10) / 10), second: true }] });
  $('charts-hours').replaceChildren(
    users(hours, hl, hourDetail, 'chart-hour-users', 'Users in the channel, per hour'),
    columns({ id: 'chart-hour-lines', title: 'Lines said, per hour', labels: hl, detail: hourDetail,
      series: [{ name: 'lines', values: field(hours, 'lines') }] }),
    columns({ id: 'chart-hour-joins', title: 'Joins and leaves, per hour', labels: hl, detail: hourDetail,
      series: [{ name: 'joins', values: field(hours, 'joins') }, { name: 'leaves', values: field(hours, 'leaves'), second: true }] }));
  $('charts-days').replaceChildren(
    users(days, dl, dayDetail, 'chart-day-users', 'Users in the channel, per day'),
    columns({ id: 'chart-day-lines', title: 'Lines said, per day', labels: dl, detail: dayDetail,
      series: [{ name: 'lines', values: field(days, 'lines') }] }),
    columns({ id: 'chart-day-joins', title: 'Joins and leaves, per day', labels: dl, detail: dayDetail,
      series: [{ name: 'joins', values: field(days, 'joins') }, { name: 'leaves', values: field(days, 'leaves'), second: true }] }));
  const acts = a.actions || {};
  const chatters = a.chatters || {};
  $('charts-other').replaceChildren(
    bars({ id: 'chart-actions-24h', title: "The keeper's actions, last 24 hours", items: kinds(acts.last24h) }),
    bars({ id: 'chart-actions-30d', title: "The keeper's actions, last 30 days", items: kinds(acts.last30d) }),
    bars({ id: 'chart-chatters-today', title: 'The busiest chatters today', unit: 'lines', items: items(chatters.today) }),
    bars({ id: 'chart-chatters-30d', title: 'The busiest chatters, last 30 days', unit: 'lines', items: items(chatters.last30d) }));
  $('activity-updated').textContent = (a.channel ? a.channel + ', ' : '') + 'as of ' + exactTime(new Date());
}
